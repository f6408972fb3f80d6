#pragma once
// The check the reply fuzz targets share: what reads as a record must write
// back to a text that reads as the same record.

#include <cstdlib>
#include <string>

#include "persistence/json_persistence.h"

namespace fuzzing {

template <class Record>
void readAndWriteBack(std::string const& text)
{
    Record record;
    if (!persistence::json_deserialize(text, record))
        return;
    std::string written;
    if (!persistence::json_serialize(record, written))
        std::abort(); // records of texts, booleans and integers always write
    Record again;
    std::string rewritten;
    if (!persistence::json_deserialize(written, again) || !persistence::json_serialize(again, rewritten) ||
        rewritten != written)
        std::abort();
}

} // namespace fuzzing
