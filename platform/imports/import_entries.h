// The two halves of every table of imported functions (platform/imports/*_import.h), each entry
// typed and named by the function's declaration in the library's own header: the slot, and its
// filling in the table's Fill(take), which gives up at the first entry take cannot give.
#pragma once

#define QV_IMPORT_SLOT(name) decltype(&::name) name = nullptr;
#define QV_IMPORT_FILL(name) \
    if (!(name = reinterpret_cast<decltype(name)>(take(#name)))) return false;
