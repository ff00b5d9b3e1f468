-- The peer of the game client sitting in its world, for bench/idle_compare.sh: an 800 x 504
-- window with a full-window background of 32 x 32 tiles, 60 sprites walking about and a few
-- lines of text, at 60 frames per second. Runs until it is ended.
local W, H, TILE, SPRITES = 800, 504, 32, 60
local FRAME = 1 / 60

local tiles, sprite, font
local xs, ys, dxs, dys = {}, {}, {}, {}
local nextFrame = 0

local function square(r, g, b)
  local data = love.image.newImageData(TILE, TILE)
  data:mapPixel(function(x, y)
    local shade = ((x + y) % 8 < 4) and 1 or 0.85
    return r * shade, g * shade, b * shade, 1
  end)
  return love.graphics.newImage(data)
end

function love.load()
  tiles = square(0.25, 0.55, 0.2)
  sprite = square(0.8, 0.6, 0.3)
  font = love.graphics.getFont()
  for k = 1, SPRITES do
    xs[k] = (k * 97) % (W - TILE)
    ys[k] = (k * 61) % (H - TILE)
    dxs[k] = (k % 3) - 1
    dys[k] = ((k + 1) % 3) - 1
  end
  nextFrame = love.timer.getTime()
end

function love.update()
  for k = 1, SPRITES do
    local x, y = xs[k] + dxs[k], ys[k] + dys[k]
    if x < 0 or x > W - TILE then dxs[k] = -dxs[k] end
    if y < 0 or y > H - TILE then dys[k] = -dys[k] end
    xs[k], ys[k] = x, y
  end
end

function love.draw()
  for ty = 0, H - 1, TILE do
    for tx = 0, W - 1, TILE do love.graphics.draw(tiles, tx, ty) end
  end
  -- Sprites, then their labels: each kind of texture in one run, as a game drawing by layers does.
  for k = 1, SPRITES do love.graphics.draw(sprite, xs[k], ys[k]) end
  for k = 1, SPRITES do love.graphics.print("npc " .. k, xs[k], ys[k] - 14) end
  love.graphics.print("Level 8  Health 150/150  Mana 40/40", 8, 8)
  -- A display that does not hold the swap to its rate (a virtual one) is held to 60 by the clock.
  nextFrame = nextFrame + FRAME
  local now = love.timer.getTime()
  if nextFrame > now then love.timer.sleep(nextFrame - now) else nextFrame = now end
end
