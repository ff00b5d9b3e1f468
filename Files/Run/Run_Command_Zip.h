// Zip extraction commands: unpack a zip archive (read with libzip) into a folder, at once on the
// calling thread or in the background with the outcome reported as asynchronous event 72.
//
// Every entry name is checked before anything is written: absolute names, names whose folded
// path leaves the destination, symbolic-link entries and over-long paths are refused (with a
// debug-console line) and not extracted. Entries are opened by index, so names that differ only
// in letter case keep their own bytes.
#pragma once

#include <cstdint>
#include <string>

// Extracts every entry of the archive at the full path archive into the folder destination.
// When names is given, slot i (slots lie slotSize bytes apart, at most nameSlots of them)
// receives "destination/name" of entry i, cut to slotSize - 2 characters. Folder entries create
// their folder. Returns the number of entries in the archive (whatever was written), or 0 when
// the archive cannot be opened.
int Command_Unzip(const char* archive, const char* destination, int nameSlots, int slotSize, char* names);

// Starts a background extraction; returns the asynchronous id, or -1 (a runtime error when
// called inside a buffer async group). The archive is loaded into a buffer asynchronously, a
// job extracts each entry into a buffer of its own, and each is saved asynchronously; the
// completion event (Other 72) comes with the last write (at once when nothing is to be
// written, or when a step before the writes failed) and carries a map with "id" and "status"
// (0 when every file was written, -1 otherwise).
int Command_UnzipAsync(const char* archive, const char* destination);

// End of the run: takes every request off the dispatch list, waits up to waitMicroseconds for
// the extraction jobs still running, then deletes the requests that never fired. Returns false
// (and keeps the requests) when a job is still running after the wait.
bool Unzip_FinishPending(int64_t waitMicroseconds);
// Number of asynchronous extraction requests alive (not yet fired and deleted).
int Unzip_PendingCount();

// The checked relative path of an entry name ("a/b/c.txt"), or false when the name is absolute,
// empty, or leaves the destination once "." and ".." are folded. '\' counts as a separator.
bool Unzip_SafeEntryPath(const char* name, std::string& out);
