// Font built-ins (font_*), and least forms of the text drawing and text-state built-ins.
#pragma once

// Registers the font built-ins; the text drawing, measuring and text-state names only where no
// registration before it entered them.
void Function_Font_Register();
