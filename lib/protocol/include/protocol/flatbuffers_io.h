#pragma once
// Building and verifying one message with the protocol's settings. Includes
// FlatBuffers: for the .cpp files that build or read tables.

#include <flatbuffers/flatbuffers.h>

#include "protocol/wire.h"

namespace protocol {

// One builder per message; defaults are not forced, so a scalar equal to its
// declared default is left out of the buffer.
inline flatbuffers::FlatBufferBuilder makeBuilder()
{
    return flatbuffers::FlatBufferBuilder(kBuilderInitialSize);
}

// Finishes the buffer with `root` (no file identifier) and copies it out.
template <class Table>
ByteBuffer finish(flatbuffers::FlatBufferBuilder& builder, flatbuffers::Offset<Table> root)
{
    builder.Finish(root);
    auto const* data = builder.GetBufferPointer();
    return ByteBuffer(data, data + builder.GetSize());
}

// The root table of `bytes` when the whole buffer verifies as `Root`, else
// null. The table is read in place: it lives as long as `bytes`.
template <class Root>
Root const* verifiedRoot(std::span<const unsigned char> bytes)
{
    if (!hasRootInside(bytes) || bytes.size() >= FLATBUFFERS_MAX_BUFFER_SIZE) {
        return nullptr;
    }
    flatbuffers::Verifier::Options options;
    options.max_depth = kVerifierMaxDepth;
    options.max_tables = kVerifierMaxTables;
    options.check_alignment = false;
    flatbuffers::Verifier verifier(bytes.data(), bytes.size(), options);
    if (!verifier.VerifyBuffer<Root>(nullptr)) {
        return nullptr;
    }
    return flatbuffers::GetRoot<Root>(bytes.data());
}

} // namespace protocol
