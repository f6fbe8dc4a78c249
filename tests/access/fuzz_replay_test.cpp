// Replays the fuzz targets' seeds and every kept regression input through the
// same harness (fuzz/harness.h), so the normal and the sanitizer builds check
// them without clang or libFuzzer. A broken rule traps and fails the test.
#include "fuzz/harness.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace {

namespace fs = std::filesystem;

// Runs every file under fuzz/<kind>/<target>/; returns how many there were.
int replay(const std::string &target, void (*run)(const uint8_t *, size_t)) {
    int count = 0;
    for (const char *kind : {"corpus", "regressions"}) {
        const fs::path dir = fs::path(QUILLFEN_FUZZ_DIR) / kind / target;
        if (!fs::is_directory(dir))
            continue;
        for (const fs::directory_entry &entry : fs::directory_iterator(dir)) {
            SCOPED_TRACE(entry.path().string());
            std::ifstream file(entry.path(), std::ios::binary);
            const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(file), {}};
            run(bytes.data(), bytes.size());
            ++count;
        }
    }
    return count;
}

}  // namespace

TEST(FuzzReplay, InformationBlocks) { EXPECT_GT(replay("info_block", quillfen::fuzz::run_info_block), 0); }
TEST(FuzzReplay, Messages) { EXPECT_GT(replay("messages", quillfen::fuzz::run_messages), 0); }
TEST(FuzzReplay, DiagnosticPages) { EXPECT_GT(replay("diagnostic", quillfen::fuzz::run_diagnostic), 0); }
TEST(FuzzReplay, DeltaStreams) { EXPECT_GT(replay("delta_stream", quillfen::fuzz::run_delta_stream), 0); }
