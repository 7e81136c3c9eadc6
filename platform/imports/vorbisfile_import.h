// libvorbisfile reached through a table filled on first use: it decodes the Ogg Vorbis sounds
// and brings libvorbis and libogg with it, three libraries that a game showing its first frame
// before any sound (or one without Ogg sounds) would map and relocate at every start. Files that
// call libvorbisfile include this header instead of <vorbis/vorbisfile.h>; the engine is not
// linked against it, so a call to a function not in the list below fails to link.
#pragma once

#include "platform/imports/import_entries.h"
#include <vorbis/vorbisfile.h>

#define QV_VORBISFILE_ENTRIES(X) \
    X(ov_clear) \
    X(ov_info) \
    X(ov_open_callbacks) \
    X(ov_pcm_seek) \
    X(ov_pcm_tell) \
    X(ov_read) \
    X(ov_seekable) \
    X(ov_streams) \
    X(ov_time_seek) \
    X(ov_time_total)

struct VorbisfileImportTable {
    QV_VORBISFILE_ENTRIES(QV_IMPORT_SLOT)

    // Fills every entry with take(its name); false at the first one take cannot give.
    template <class Take>
    bool Fill(Take take) {
        QV_VORBISFILE_ENTRIES(QV_IMPORT_FILL)
        return true;
    }
};

// Opens libvorbisfile and fills the table, once for the run (thread-safe). False when it
// cannot; PlatformVorbisfileLoadError then says why.
bool LoadVorbisfileLibrary();
const char* PlatformVorbisfileLoadError();

// The table. Only called after LoadVorbisfileLibrary succeeded: a stream is opened only then.
const VorbisfileImportTable& VorbisfileImports();

#define ov_clear (VorbisfileImports().ov_clear)
#define ov_info (VorbisfileImports().ov_info)
#define ov_open_callbacks (VorbisfileImports().ov_open_callbacks)
#define ov_pcm_seek (VorbisfileImports().ov_pcm_seek)
#define ov_pcm_tell (VorbisfileImports().ov_pcm_tell)
#define ov_read (VorbisfileImports().ov_read)
#define ov_seekable (VorbisfileImports().ov_seekable)
#define ov_streams (VorbisfileImports().ov_streams)
#define ov_time_seek (VorbisfileImports().ov_time_seek)
#define ov_time_total (VorbisfileImports().ov_time_total)
