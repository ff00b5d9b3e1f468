// The gl backend's device thread: every GL call of a device made on one thread of its own, in
// the order the engine makes them, so that the engine's next frame is made while the driver
// draws the last one. The front on the engine's side answers from facts fixed when each object
// was made (below, shared with the device so that both decide alike) and waits for the thread
// only where an answer needs GL.
#pragma once

#include <SDL.h>

#include <array>
#include <cstddef>
#include <memory>

#include "Host/Gpu/Gpu.h"

namespace gpu::gl {

uint32_t BufferBytes(const Buffer*);
// Tells a gl device the size of the window's drawable its next calls are made at.
void NoteBackBufferSize(Device&, int w, int h);

// The bytes of data an upload reads, or 0 where the device refuses it.
size_t UploadExtent(const Texture*, int mip, Rect, const void* data, size_t bytes, uint32_t rowPitch);

enum class BackBufferCopy { Refused, AlreadyThere, Copy };
BackBufferCopy BackBufferCopyOf(const Texture*, bool textureTarget, int backW, int backH);
// Whether a render target can be copied onto the bound colour targets (see copyToTarget).
bool TargetCopyQualifies(const Texture* from, const std::array<Texture*, 4>& targets);

// setTargets' outcome for colour targets 0-3 and the depth source 4, which it leaves as the
// device binds them (a frame target the back buffer stands for left out): 1 bound, 0 refused,
// -1 known only to GL (a combination of targets whose framebuffer GL must check).
int TargetsOutcomeOf(std::array<Texture*, 5>& key);

// Moves a device whose context is current on the calling thread onto a thread of its own.
std::unique_ptr<Device> OnThreadOfItsOwn(std::unique_ptr<Device> device, SDL_Window* window, SDL_GLContext context);

// Waits until every device thread has made the calls handed to it so far.
void FinishDeviceThreads();

}  // namespace gpu::gl
