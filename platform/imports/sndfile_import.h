// libsndfile reached through a table filled on first use: it converts the WAV encodings other
// than PCM (ADPCM, A-law, mu-law, GSM, ...) and brings five codec libraries with it (FLAC, Opus,
// MPEG audio, ...) that a game without such a file would map and relocate at every start. Files
// that call libsndfile include this header instead of <sndfile.h>; the engine is not linked
// against it, so a call to a function not in the list below fails to link.
#pragma once

#include "platform/imports/import_entries.h"
#include <sndfile.h>

#define QV_SNDFILE_ENTRIES(X) \
    X(sf_close) \
    X(sf_error) \
    X(sf_open_virtual) \
    X(sf_readf_short)

struct SndfileImportTable {
    QV_SNDFILE_ENTRIES(QV_IMPORT_SLOT)

    // Fills every entry with take(its name); false at the first one take cannot give.
    template <class Take>
    bool Fill(Take take) {
        QV_SNDFILE_ENTRIES(QV_IMPORT_FILL)
        return true;
    }
};

// Opens libsndfile and fills the table, once for the run (thread-safe). False when it cannot;
// PlatformSndfileLoadError then says why.
bool LoadSndfileLibrary();
const char* PlatformSndfileLoadError();

// The table. Only called after LoadSndfileLibrary succeeded.
const SndfileImportTable& SndfileImports();

#define sf_close (SndfileImports().sf_close)
#define sf_error (SndfileImports().sf_error)
#define sf_open_virtual (SndfileImports().sf_open_virtual)
#define sf_readf_short (SndfileImports().sf_readf_short)
