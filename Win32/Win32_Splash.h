// The splash screen: "splash.png" beside the data file, shown letterboxed for a few frames of
// start-up.
#pragma once

// True when the game ships "splash.png" beside its data file.
bool Splash_Available();
// frame >= 0: draws the image (read and decoded once); every call after the first waits 500
// milliseconds after drawing. -1: frees the image. False when there is nothing to draw.
bool Splash_Draw(int frame);
// The letterboxed rectangle of an image in a window: bars left and right when the window is
// wider than the image, above and below when it is taller.
void Splash_Letterbox(int windowW, int windowH, int imageW, int imageH, int* x, int* y, int* w, int* h);
// The start-up's splash: when the game ships the image, five frames each begun, drawn with
// splash frame 0 to 4 and presented, then the image freed.
void Splash_Show();
// Number of splash frames drawn in this process (kept across restarts).
int Splash_FramesDrawn();
