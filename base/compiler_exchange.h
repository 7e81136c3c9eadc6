// The layout of developer mode's hand-over between the engine and the script compiler: the two
// named shared-memory blocks and the fields of the 512-byte handshake block. The engine and our
// own compiler (qvasm) both include this, so the two sides can never drift apart.
#pragma once

#include <cstddef>
#include <cstdint>

// Names a compiler written for this exchange opens; they must not change.
constexpr const char* HANDSHAKE_BLOCK_NAME = "/QUAVENCompilerFileMapObject";
constexpr const char* DATA_BLOCK_NAME = "/QUAVENCompilerFileMapObject2";

constexpr size_t HANDSHAKE_SIZE = 512;
constexpr size_t OFFSET_COMPILED = 0;      // the compiler has finished (non-zero)
constexpr size_t OFFSET_DATA_READY = 4;    // the engine has created the data block
constexpr size_t OFFSET_SUCCESS = 12;      // 1 when the compilation succeeded
constexpr size_t OFFSET_FILE_COUNT = 16;   // records in the data block
constexpr size_t OFFSET_DATA_SIZE = 20;    // bytes of the data block (0 means 16)
constexpr size_t OFFSET_VERSION = 128;     // the engine's handshake version
constexpr size_t OFFSET_FOLDER = 132;      // the game folder in, the project folder back
constexpr int32_t COMPILER_HANDSHAKE_VERSION = 493;
