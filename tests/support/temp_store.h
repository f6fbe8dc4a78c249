// A fresh folder per test for a records store, removed afterwards.
#pragma once

#include "records/queries.h"
#include "records/recording_observer.h"
#include "records/store.h"

#include <cstdlib>
#include <filesystem>
#include <string>

namespace quillfen::records::testing {

class TempStore {
public:
    TempStore() {
        // mkdtemp overwrites the six X's in place, so the pattern must be a writable array.
        char pattern[] = "/tmp/quillfen-records-XXXXXX";
        folder_ = mkdtemp(pattern);
    }
    ~TempStore() {
        // With an error_code, a failed cleanup does not throw out of the destructor.
        std::error_code ignored;
        // Deleting entries needs write permission on their folder, which a test may have taken
        // away.
        std::filesystem::permissions(folder_, std::filesystem::perms::owner_all, ignored);
        std::filesystem::remove_all(folder_, ignored);
    }
    const std::string &folder() const { return folder_; }
    // Only builds the name; no file is created here.
    std::string path() const { return folder_ + "/records.sqlite"; }

    static StationInfo station(const std::string &name = "line-1") {
        return {name, "host-" + name, "1.1.0"};
    }

private:
    std::string folder_;
};

}  // namespace quillfen::records::testing
