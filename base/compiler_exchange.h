// The layout of developer mode's hand-over between the engine and the script compiler: the two
// named shared-memory blocks and the fields of the 512-byte handshake block. The engine and our
// own compiler (qvasm) both include this, so the two sides can never drift apart.
#pragma once

#include <cstddef>
#include <cstdint>

// Names a compiler written for this exchange opens; they must not change. Each is a per-user
// name: the object in the shm folder carries the effective user id after a dot
// ("/QUAVENCompilerFileMapObject.1000"), and both sides use only an object that the effective
// user owns and that nobody else may write (mode 0600 as the engine makes them).
constexpr const char* HANDSHAKE_BLOCK_NAME = "/QUAVENCompilerFileMapObject";
constexpr const char* DATA_BLOCK_NAME = "/QUAVENCompilerFileMapObject2";
// Held by an engine (flock, exclusive) for its whole exchange, so that two engines of one user
// never share the blocks; a compiler does not take it.
constexpr const char* EXCHANGE_LOCK_OBJECT_NAME = "/QUAVENCompilerFileMapObject.lock";

constexpr size_t HANDSHAKE_SIZE = 512;
constexpr size_t OFFSET_COMPILED = 0;      // the compiler has finished (non-zero)
constexpr size_t OFFSET_DATA_READY = 4;    // the engine has created the data block
constexpr size_t OFFSET_SUCCESS = 12;      // 1 when the compilation succeeded
constexpr size_t OFFSET_FILE_COUNT = 16;   // records in the data block
constexpr size_t OFFSET_DATA_SIZE = 20;    // bytes of the data block (0 means 16)
constexpr size_t OFFSET_VERSION = 128;     // the engine's handshake version
constexpr size_t OFFSET_FOLDER = 132;      // the game folder in, the project folder back
constexpr int32_t COMPILER_HANDSHAKE_VERSION = 493;
