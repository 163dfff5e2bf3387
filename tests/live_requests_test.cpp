// The live layout's requests of the Live2D items in the scene, against the test host: the item
// list, then the hotkeys of each item file.
#include "client_fixture.h"
#include "live_requests.h"

#include <mutex>

using namespace test_support;
using namespace ws_server;
using nlohmann::ordered_json;

namespace {

ordered_json item(const std::string& instance, const std::string& file, const std::string& type = "Live2D") {
    return {{"fileName", file}, {"instanceID", instance}, {"type", type}};
}

} // namespace

class LiveItems : public ClientFixture {
  protected:
    void SetUp() override {
        ClientFixture::SetUp();
        host->scene.models = {{"Alpha", "a1"}};
        host->scene.current_model_id = "a1";
        host->scene.item_hotkeys["Cat"] = {hotkey("Meow", "TriggerAnimation")};
        host->scene.item_hotkeys["Dog"] = {hotkey("Woof", "TriggerAnimation"),
                                           hotkey("Sit", "TriggerAnimation")};
        items_changed = [this](const std::vector<LiveItem>& items) {
            std::lock_guard lock(STATE_MUTEX);
            told.push_back(items);
        };
    }

    void start() {
        const ordered_json config = {
            {"authenticationToken", "stored"}, {"api_url", host->url().toStdString()}, {"live_layout", true}};
        QFile file(QString::fromUtf8(CONFIG_FILE));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(QByteArray::fromStdString(config.dump()));
        file.close();
        run_in_background();
        ASSERT_TRUE(wait_until([&] { return host->connections > 0; }, first_connection_ms));
    }

    // The item files whose hotkeys the host was asked for, in the order asked.
    std::vector<std::string> files_asked() const {
        std::vector<std::string> files;
        for (size_t i = 0; i < host->frames.size(); ++i) {
            const ordered_json request = host->request(i);
            if (request.value("messageType", "") == "HotkeysInCurrentModelRequest" &&
                request["data"].contains("live2DItemFileName")) {
                files.push_back(request["data"]["live2DItemFileName"]);
            }
        }
        return files;
    }

    std::vector<std::vector<LiveItem>> told; // each time the items were told; under STATE_MUTEX
};

// Two instances of one file, with another file's between them: one hotkey request a file, in
// the order of the list, and every instance gets its file's hotkeys. Items of other types have
// none and are not asked about. An item added asks again, as few times.
TEST_F(LiveItems, OneHotkeyRequestForEachItemFileHoweverManyInstancesItHas) {
    host->scene.items = ordered_json::array({item("cat-1", "Cat"), item("dog-1", "Dog"), item("cat-2", "Cat"),
                                             item("heart", "heart.png", "PNG")});
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_TRUE(wait_until([&] { return !locked(told).empty(); }));
    EXPECT_EQ(files_asked(), (std::vector<std::string>{"Cat", "Dog"}));
    const auto items = locked(told).back();
    ASSERT_EQ(items.size(), 3u);
    const std::pair<const char*, size_t> expected[] = {{"cat-1", 1}, {"dog-1", 2}, {"cat-2", 1}};
    for (size_t i = 0; i < items.size(); ++i) {
        EXPECT_EQ(items[i].instance_id, expected[i].first);
        EXPECT_EQ(items[i].hotkeys.size(), expected[i].second) << items[i].instance_id;
    }

    host->scene.items->push_back(item("cat-3", "Cat"));
    host->send("ItemEvent",
               {{"itemEventType", "Added"}, {"itemInstanceID", "cat-3"}, {"itemFileName", "Cat"}});
    ASSERT_TRUE(wait_until([&] { return locked(told).size() == 2; }));
    EXPECT_EQ(files_asked(), (std::vector<std::string>{"Cat", "Dog", "Cat", "Dog"}));
    EXPECT_EQ(locked(told).back().size(), 4u);
}
