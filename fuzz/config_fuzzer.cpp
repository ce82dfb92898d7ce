// config.json as found in the work path: loaded, saved, loaded and saved again; both saves must
// write the same text (nothing drifts, nothing is lost between two starts).
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "config/kxchatconfigs.h"
#include "config/kxconfigmanager.h"
#include "fuzz/fuzzsupport.h"
#include "runtime/kxpathutil.h"

namespace kalvexo {
namespace {

// One start: loads work/config.json, saves it, gives the saved text.
std::string startAndSave(const std::string& resources, const std::string& work) {
    auto configs = std::make_shared<KXChatConfigs>(resources, work, "org#app", 0);
    KXConfigManager manager(nullptr, std::make_shared<KXPathUtil>(work, "", ""));
    manager.init(configs);
    fuzz::quietLog();  // init points the log at the work path; keep it quiet
    if (!manager.saveConfigs()) fuzz::fail("config.json cannot be saved");
    return fuzz::readFile(work + "/config.json");
}

}  // namespace
}  // namespace kalvexo

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace kalvexo;
    fuzz::quietLog();
    static const std::string resources = [] {
        const std::string path = fuzz::processTempDir() + "/resources";
        std::filesystem::create_directories(path);
        return path;
    }();
    static const std::string work = [] {
        const std::string path = fuzz::processTempDir() + "/work";
        std::filesystem::create_directories(path);
        return path;
    }();
    fuzz::writeFile(work + "/config.json", fuzz::asText(data, size));
    const std::string first = startAndSave(resources, work);
    const std::string second = startAndSave(resources, work);
    if (first != second) fuzz::fail("config.json moved between two starts:\n" + first + "\n" + second);
    return 0;
}
