-- The sprite scene's window: 1280 x 720, vertical sync off.
function love.conf(t)
  t.identity = "sprites_bench"
  t.window.title = "sprites"
  t.window.width = 1280
  t.window.height = 720
  t.window.vsync = 0
  t.modules.audio = false
  t.modules.sound = false
  t.modules.joystick = false
  t.modules.physics = false
end
