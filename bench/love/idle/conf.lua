-- The idle scene's window: 800 x 504 at 60 frames per second (vertical sync on; where the
-- display does not hold it, main.lua waits by the clock).
function love.conf(t)
  t.identity = "idle_bench"
  t.window.title = "idle"
  t.window.width = 800
  t.window.height = 504
  t.window.vsync = 1
  t.modules.audio = false
  t.modules.sound = false
  t.modules.joystick = false
  t.modules.physics = false
end
