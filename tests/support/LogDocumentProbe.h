#pragma once

#include "app/LogDocument.h"

namespace app {

// What tests and benchmarks see of a log document beyond its interface: the
// memory its index holds, and a limit on it that makes indexing run out of
// memory on purpose.
struct LogDocumentProbe {
    static qint64 indexMemory(const LogDocument& doc) { return doc.indexMemory(); }
    // At most this many chunks of 64 Ki lines (negative: no limit).
    static void limitIndex(LogDocument& doc, qsizetype chunks) { doc.limitIndex(chunks); }
};

} // namespace app
