// The time-line built-ins over the time-line table (timeline_add ... timeline_max_moment).
#pragma once

void Function_TimeLine_Register();
