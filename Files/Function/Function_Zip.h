// The zip built-ins: zip_create, zip_add_file and zip_save build an archive from files without
// blocking the game (buffer loads, a worker job that writes the archive with libzip, a buffer
// save; the outcome arrives as asynchronous event 72 {"id", "status"}); zip_unzip and
// zip_unzip_async resolve the archive by the reading rule and the destination by the writing
// rule, then call the zip extraction commands.
#pragma once

#include <cstdint>

// Object kind of the zip script objects.
constexpr int32_t OBJECT_KIND_ZIP = 28;

void Function_Zip_Register();

// Zip objects whose save is still running (tests and diagnostics).
int Zip_SavesRunning();
// End of the game: waits (at most the given time) for archive builds still running on the job
// workers and runs the archive writes they queued, so no save touches a zip object or a buffer
// after they are freed. False when a build outlived the wait.
bool Zip_FinishPending(int64_t waitMicroseconds);
