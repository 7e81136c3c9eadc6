// The engine's error texts that qvasm writes into every compiled project, so that a game made
// with it reports what went wrong instead of the engine's fallback text. A game's own `error`
// lines come first and win.
#pragma once

#include <cstdint>
#include <span>

struct EngineErrorText {
    int32_t code;
    const char* utf8;  // placeholders in the order the engine passes its arguments
};

std::span<const EngineErrorText> EngineErrorTexts();
