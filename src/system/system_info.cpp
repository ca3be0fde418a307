#include "system/system_info.h"

#include <fstream>
#include <sstream>

#include <unistd.h>

#include "common/unicode.h"

namespace orvo::system::ops {
namespace {

std::optional<std::uint32_t> parse_build(std::string const& text) {
    std::string_view s = text;
    if (!s.empty() && s[0] == '+')
        s.remove_prefix(1);
    if (s.empty())
        return std::nullopt;
    std::uint64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9')
            return std::nullopt;
        v = v * 10 + std::uint64_t(c - '0');
        if (v > 4294967295ull)
            return std::nullopt;
    }
    return static_cast<std::uint32_t>(v);
}

std::string unquote(std::string v) {
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
        v = v.substr(1, v.size() - 2);
    return v;
}

}  // namespace

std::string describe_os(std::optional<std::string> product, std::optional<std::string> build,
                        std::optional<std::string> display_version) {
    std::string name = product ? unicode::trim(*product) : "";
    if (name.empty())
        name = "Windows";
    auto number = build ? parse_build(unicode::trim(*build)) : std::nullopt;
    if (number && *number >= 22000)
        for (auto at = name.find("Windows 10"); at != std::string::npos; at = name.find("Windows 10", at + 10))
            name.replace(at, 10, "Windows 11");
    std::string display = display_version ? unicode::trim(*display_version) : "";
    return display.empty() ? name : name + " (" + display + ")";
}

std::string computer_name(std::optional<std::string> raw) {
    std::string name = raw ? unicode::trim(*raw) : "";
    return name.empty() ? "this PC" : name;
}

std::optional<std::string> os_release_name(std::string_view text) {
    std::istringstream in{std::string(text)};
    std::string line, pretty, name, version;
    while (std::getline(in, line)) {
        auto eq = line.find('=');
        if (eq == std::string::npos)
            continue;
        auto key = line.substr(0, eq);
        auto value = unquote(unicode::trim(line.substr(eq + 1)));
        if (key == "PRETTY_NAME") pretty = value;
        else if (key == "NAME") name = value;
        else if (key == "VERSION") version = value;
    }
    if (!unicode::trim(pretty).empty())
        return unicode::trim(pretty);
    if (!unicode::trim(name).empty())
        return unicode::trim(version).empty() ? unicode::trim(name) : unicode::trim(name) + " " + unicode::trim(version);
    return std::nullopt;
}

std::pair<std::string, std::string> read_system_info() {
    char host[256] = {};
    std::optional<std::string> raw;
    if (gethostname(host, sizeof host - 1) == 0)
        raw = std::string(host);
    std::optional<std::string> os;
    for (char const* path : {"/etc/os-release", "/usr/lib/os-release"}) {
        std::ifstream file(path);
        if (!file)
            continue;
        std::stringstream text;
        text << file.rdbuf();
        os = os_release_name(text.str());
        if (os)
            break;
    }
    return {computer_name(raw), os.value_or("Linux")};
}

}  // namespace orvo::system::ops
