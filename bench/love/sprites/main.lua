-- The sprite scene for the benchmark peer: N copies of one 32 x 32 image of one colour drawn
-- every frame in a 1280 x 720 window, each moved and bounced as the engine's scene moves its
-- instances (speed 1 + k mod 5 across, 1 + k mod 3 down; turned back past 0 or the far edge less
-- 32). Prints "sprites_bench <N> fps <frames per second>" over 300 frames and quits.
--
--   love bench/love/sprites <N>
local W, H, SIZE, FRAMES = 1280, 720, 32, 300

local count = 0
local image
local xs, ys, dxs, dys = {}, {}, {}, {}
local frames, started = 0, 0

function love.load(args)
  count = tonumber(args[1]) or 1000
  local data = love.image.newImageData(SIZE, SIZE)
  data:mapPixel(function() return 240 / 255, 160 / 255, 40 / 255, 1 end)
  image = love.graphics.newImage(data)
  for k = 0, count - 1 do
    xs[k + 1] = (k * 37) % (W - SIZE)
    ys[k + 1] = (k * 53) % (H - SIZE)
    dxs[k + 1] = 1 + k % 5
    dys[k + 1] = 1 + k % 3
  end
end

function love.update()
  for i = 1, count do
    local x, y = xs[i] + dxs[i], ys[i] + dys[i]
    if x < 0 or x > W - SIZE then dxs[i] = -dxs[i] end
    if y < 0 or y > H - SIZE then dys[i] = -dys[i] end
    xs[i], ys[i] = x, y
  end
  frames = frames + 1
  if frames == 1 then
    started = love.timer.getTime()
  elseif frames == FRAMES + 1 then
    print(string.format("sprites_bench %d fps %.1f", count, FRAMES / (love.timer.getTime() - started)))
    io.stdout:flush()
    love.event.quit()
  end
end

function love.draw()
  for i = 1, count do
    love.graphics.draw(image, xs[i], ys[i])
  end
end
