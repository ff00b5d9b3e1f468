// libzip, opened by the first zip or unzip rather than linked: start-up then does not load it
// and the crypto library it depends on.
#pragma once

#include <zip.h>

// The libzip entry points the zip and unzip code uses.
#define ZK_ZIP_ENTRY_POINTS(X) \
    X(zip_close) \
    X(zip_discard) \
    X(zip_error_fini) \
    X(zip_error_init) \
    X(zip_fclose) \
    X(zip_file_add) \
    X(zip_file_get_external_attributes) \
    X(zip_fopen_index) \
    X(zip_fread) \
    X(zip_get_name) \
    X(zip_get_num_entries) \
    X(zip_open) \
    X(zip_open_from_source) \
    X(zip_source_buffer) \
    X(zip_source_buffer_create) \
    X(zip_source_close) \
    X(zip_source_free) \
    X(zip_source_keep) \
    X(zip_source_open) \
    X(zip_source_read) \
    X(zip_source_stat) \
    X(zip_stat_index) \
    X(zip_stat_init)

struct ZipLibrary {
#define ZK_ZIP_MEMBER(name) decltype(&::name) name = nullptr;
    ZK_ZIP_ENTRY_POINTS(ZK_ZIP_MEMBER)
#undef ZK_ZIP_MEMBER
};

// The bound entry points; filled by the first Zip_Load that succeeds.
extern ZipLibrary g_Zip;

// Opens libzip once (any thread); false, with the reason on the debug console the first time,
// when it or an entry point is missing. The library stays loaded for the rest of the process.
bool Zip_Load();
