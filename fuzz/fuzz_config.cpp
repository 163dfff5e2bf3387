// Each input is the whole of plugin_config.json. A file that loads must save, and the saved file
// must load again to the same token and endpoint; anything else aborts (a finding).
#include "fuzz_support.h"

#include "client_state.h"

#include <cstdint>
#include <fcntl.h>
#include <optional>
#include <string>

namespace {

void write_config(const uint8_t* data, size_t size) {
    const int fd = ::open(ws_server::CONFIG_FILE, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) {
        fuzz_support::fail("cannot write plugin_config.json");
    }
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n <= 0) {
            fuzz_support::fail("cannot write plugin_config.json");
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    ::close(fd);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    fuzz_support::initialize(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const fuzz_support::InWorkDirectory in_work_directory;
    write_config(data, size);
    ws_server::init_client();
    if (!ws_server::load_config()) {
        return 0;
    }
    // Single-threaded here: the state is read without STATE_MUTEX.
    const std::optional<std::string> token = ws_server::AUTH_TOKEN;
    const std::string url = ws_server::VTS_URL;
    if (!ws_server::save_config()) {
        fuzz_support::fail("a configuration that loaded did not save");
    }

    ws_server::init_client();
    if (!ws_server::load_config()) {
        fuzz_support::fail("a saved configuration did not load");
    }
    if (ws_server::AUTH_TOKEN != token) {
        fuzz_support::fail("the token changed on the way through the file");
    }
    if (ws_server::VTS_URL != url) {
        fuzz_support::fail("api_url changed on the way through the file");
    }
    return 0;
}
