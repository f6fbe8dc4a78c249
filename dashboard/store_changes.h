// Whether a store has changed since it was last asked: the station's SQLite
// store by its change counter (PRAGMA data_version moves when another
// connection commits), the line's PostgreSQL by the notification each
// upload's transaction sends on commit. Asked only while a page follows the
// store, so an idle server does no work.
#pragma once

#include "records/sql_source.h"

#include <memory>
#include <string>

namespace quillfen::dashboard {

class StoreChanges {
public:
    virtual ~StoreChanges() = default;
    // True when the store changed since the last call (or since it was
    // made); never blocks.
    virtual bool Changed() = 0;
};

// Follows the store by its own connection (opened with
// line::open_source_for_reading's rules). Throws as that does.
std::unique_ptr<StoreChanges> follow_store(const std::string &store);

}  // namespace quillfen::dashboard
