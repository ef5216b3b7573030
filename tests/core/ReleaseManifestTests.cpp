#include "core/ReleaseManifest.h"
#include "tests/support/ProblemOf.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cctype>
#include <cstdint>
#include <string>
#include <vector>

namespace {

using namespace TessaloyCore;
using Json = nlohmann::json;
using Problem = ReleaseManifest::Problem;
using System = ReleaseManifest::SystemVersion;

constexpr const char* ourHost = "updates.plovander.example";
const std::string goodHash = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

Json goodManifest() {
    return Json{{"version", "2.4"},
                {"build", 57},
                {"url", "https://updates.plovander.example/plovander/Plovander-2.4.dmg"},
                {"sha256", goodHash},
                {"minimumMacOS", "14.2"}};
}

Bytes bytesOf(const std::string& text) { return Bytes(text.begin(), text.end()); }

ReleaseManifest decode(const Json& json, std::string_view host = ourHost) {
    return ReleaseManifest::decode(bytesOf(json.dump()), host);
}

ReleaseManifest decodeText(const std::string& text, std::string_view host = ourHost) {
    return ReleaseManifest::decode(bytesOf(text), host);
}

std::optional<Problem> problemOf(const Json& json, std::string_view host = ourHost) {
    return Testing::problemOf<ReleaseManifest::Error>([&] { decode(json, host); });
}

Json withUrl(const std::string& url) {
    Json json = goodManifest();
    json["url"] = url;
    return json;
}

Json withHash(const std::string& hash) {
    Json json = goodManifest();
    json["sha256"] = hash;
    return json;
}

ReleaseManifest withMinimum(std::string minimum) {
    ReleaseManifest manifest = decode(goodManifest());
    manifest.minimumSystem = std::move(minimum);
    return manifest;
}

TEST(ReleaseManifest, DecodesTheFiveFields) {
    const ReleaseManifest manifest = decode(goodManifest());
    EXPECT_EQ(manifest.version, "2.4");
    EXPECT_EQ(manifest.build, 57);
    EXPECT_EQ(manifest.url, "https://updates.plovander.example/plovander/Plovander-2.4.dmg");
    EXPECT_EQ(manifest.sha256, goodHash);
    EXPECT_EQ(manifest.minimumSystem, "14.2");

    Json extra = goodManifest();
    extra["notes"] = Json::array({1, 2});
    EXPECT_EQ(decode(extra), manifest);
}

TEST(ReleaseManifest, EqualityTakesAllFiveFields) {
    const ReleaseManifest base = decode(goodManifest());
    EXPECT_EQ(base, decode(goodManifest()));
    auto changed = [&](auto change) {
        ReleaseManifest other = base;
        change(other);
        return other;
    };
    EXPECT_NE(base, changed([](ReleaseManifest& m) { m.version = "2.5"; }));
    EXPECT_NE(base, changed([](ReleaseManifest& m) { m.build = 58; }));
    EXPECT_NE(base, changed([](ReleaseManifest& m) { m.url += "?"; }));
    EXPECT_NE(base, changed([](ReleaseManifest& m) { m.sha256[0] = '1'; }));
    EXPECT_NE(base, changed([](ReleaseManifest& m) { m.minimumSystem = "14.3"; }));
}

TEST(ReleaseManifest, LocationIsTheManifestPathOnTheBuiltInHost) {
    EXPECT_FALSE(ReleaseManifest::host().empty());
    EXPECT_EQ(ReleaseManifest::location(), "https://" + ReleaseManifest::host() + "/plovander/latest.json");
    // Without a host argument, decode expects the built-in host.
    Json json = withUrl("https://" + ReleaseManifest::host() + "/plovander/x.dmg");
    EXPECT_EQ(ReleaseManifest::decode(bytesOf(json.dump())).url, json["url"]);
    EXPECT_THROW(ReleaseManifest::decode(bytesOf(withUrl("https://evil.example/x.dmg").dump())),
                 ReleaseManifest::Error);
}

TEST(ReleaseManifest, JsonErrorsComeFromTheJsonLibrary) {
    for (const char* text : {"", "{", "not json", "{\"version\":\"2.4\",}", "\xEF\xBB", "{\"version\":\"\xC3\x28\"}"}) {
        EXPECT_THROW(decodeText(text), Json::parse_error) << text;
    }
    // Bodies that are JSON but not an object.
    for (const char* text : {"[]", "null", "42", "\"text\"", "true"}) {
        EXPECT_THROW(decodeText(text), Json::type_error) << text;
    }
    // A value after the object.
    EXPECT_THROW(decodeText(goodManifest().dump() + " {}"), Json::parse_error);
}

TEST(ReleaseManifest, EveryPrefixOfABodyIsRefused) {
    const std::string text = goodManifest().dump();
    for (std::size_t length = 0; length < text.size(); ++length) {
        EXPECT_THROW(decodeText(text.substr(0, length)), Json::exception) << length;
    }
    EXPECT_NO_THROW(decodeText(text));
}

TEST(ReleaseManifest, EveryKeyIsRequired) {
    for (const char* key : {"version", "build", "url", "sha256", "minimumMacOS"}) {
        Json json = goodManifest();
        json.erase(key);
        EXPECT_THROW(decode(json), Json::out_of_range) << key;
    }
    Json misnamed = goodManifest();
    misnamed.erase("minimumMacOS");
    misnamed["minimumSystem"] = "14.2";
    EXPECT_THROW(decode(misnamed), Json::out_of_range);
}

TEST(ReleaseManifest, EveryValueMustHaveItsType) {
    for (const char* key : {"version", "url", "sha256", "minimumMacOS"}) {
        for (const Json& wrong : {Json(1), Json(nullptr), Json::array({"x"}), Json::object(), Json(true)}) {
            Json json = goodManifest();
            json[key] = wrong;
            EXPECT_THROW(decode(json), Json::type_error) << key << " " << wrong.dump();
        }
    }
}

TEST(ReleaseManifest, BuildIsASigned64BitInteger) {
    auto withBuild = [](const std::string& literal) {
        std::string text = goodManifest().dump();
        const std::string old = "\"build\":57";
        text.replace(text.find(old), old.size(), "\"build\":" + literal);
        return text;
    };
    EXPECT_EQ(decodeText(withBuild("9223372036854775807")).build, INT64_MAX);
    EXPECT_EQ(decodeText(withBuild("-9223372036854775808")).build, INT64_MIN);
    EXPECT_EQ(decodeText(withBuild("0")).build, 0);
    for (const char* bad : {"1.5", "57.0", "1e3", "\"57\"", "true", "null", "[57]"}) {
        EXPECT_THROW(decodeText(withBuild(bad)), Json::type_error) << bad;
    }
    EXPECT_THROW(decodeText(withBuild("9223372036854775808")), Json::out_of_range);
    EXPECT_THROW(decodeText(withBuild("18446744073709551615")), Json::out_of_range);
    // Beyond 64 bits the library reads a floating-point number.
    EXPECT_THROW(decodeText(withBuild("18446744073709551616")), Json::type_error);
    EXPECT_THROW(decodeText(withBuild("-9223372036854775809")), Json::type_error);
}

TEST(ReleaseManifest, DownloadsMustComeFromOurHostOverHttps) {
    for (const std::string url : {
             "https://updates.plovander.example/x.dmg",
             "HTTPS://UPDATES.PLOVANDER.EXAMPLE/x.dmg",
             "hTTpS://Updates.Plovander.Example/x.dmg",
             "https://updates.plovander.example",
             "https://updates.plovander.example:443/x.dmg",
             "https://updates.plovander.example:8443/x.dmg",
             "https://updates.plovander.example?build=57",
             "https://updates.plovander.example#release",
             "https://updates.plovander.example/a%20b/Plovander%2B.dmg?x=1&y=2#top",
         }) {
        EXPECT_EQ(problemOf(withUrl(url)), std::nullopt) << url;
    }
}

TEST(ReleaseManifest, SpoofedAndMalformedDownloadsAreRefused) {
    const std::vector<std::string> urls{
        "",
        "http://updates.plovander.example/x.dmg",
        "ftp://updates.plovander.example/x.dmg",
        "file:///updates.plovander.example/x.dmg",
        "httpss://updates.plovander.example/x.dmg",
        "https:/updates.plovander.example/x.dmg",
        "https:updates.plovander.example/x.dmg",
        "https//updates.plovander.example/x.dmg",
        "//updates.plovander.example/x.dmg",
        "updates.plovander.example/x.dmg",
        "https://",
        "https:///x.dmg",
        "https://evil.example/x.dmg",
        "https://evil.example/updates.plovander.example/x.dmg",
        "https://evil.example?host=updates.plovander.example",
        "https://evil.example#updates.plovander.example",
        "https://updates.plovander.example.evil.example/x.dmg",
        "https://evilupdates.plovander.example/x.dmg",
        "https://x.updates.plovander.example/x.dmg",
        "https://updates.plovander.exampl/x.dmg",
        "https://updates.plovander.example./x.dmg",
        "https://updates.plovander.example@evil.example/x.dmg",
        "https://updates.plovander.example:443@evil.example/x.dmg",
        "https://user@updates.plovander.example/x.dmg",
        "https://user:secret@updates.plovander.example/x.dmg",
        "https://@updates.plovander.example/x.dmg",
        "https://updates.plovander.example\\@evil.example/x.dmg",
        "https://updates.plovander.example\\.evil.example/x.dmg",
        "https://updates.plovander.example%2eevil.example/x.dmg",
        "https://updates%2Eplovander.example/x.dmg",
        "https://updates.plovander.example:/x.dmg",
        "https://updates.plovander.example:0/x.dmg",
        "https://updates.plovander.example:65536/x.dmg",
        "https://updates.plovander.example:123456/x.dmg",
        "https://updates.plovander.example:-1/x.dmg",
        "https://updates.plovander.example:https/x.dmg",
        "https://updates.plovander.example:443:443/x.dmg",
        "https://[::1]/x.dmg",
        "https://[updates.plovander.example]/x.dmg",
        "https:// updates.plovander.example/x.dmg",
        "https://updates.plovander.example /x.dmg",
        "https://updates.plovander.example/x y.dmg",
        "https://updates.plovander.example\t/x.dmg",
        "https://updates.plovander.example\n@evil.example/x.dmg",
        "https://updates.plovander.example/x.dmg%",
        "https://updates.plovander.example/x.dmg%4",
        "https://updates.plovander.example/x%zz.dmg",
        "https://upd\xC3\xA4tes.plovander.example/x.dmg",
        std::string("https://updates.plovander.example\0@evil.example/", 48),
    };
    for (const std::string& url : urls) {
        EXPECT_EQ(problemOf(withUrl(url)), Problem::notOurDownload) << url;
    }
}

TEST(ReleaseManifest, TheExpectedHostCanBeGiven) {
    const Json local = withUrl("https://127.0.0.1:4443/plovander/x.dmg");
    EXPECT_EQ(problemOf(local, "127.0.0.1"), std::nullopt);
    EXPECT_EQ(problemOf(local, ourHost), Problem::notOurDownload);
    EXPECT_EQ(problemOf(goodManifest(), "127.0.0.1"), Problem::notOurDownload);
    EXPECT_EQ(problemOf(withUrl("https://MIRROR.test/x"), "mirror.TEST"), std::nullopt);
    // No host is nobody's host.
    EXPECT_EQ(problemOf(withUrl("https:///x.dmg"), ""), Problem::notOurDownload);
}

TEST(ReleaseManifest, HashIsSixtyFourHexDigitsOfEitherCase) {
    std::string upper = goodHash;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(decode(withHash(upper)).sha256, upper);
    EXPECT_EQ(problemOf(withHash("0123456789ABCDEFabcdef" + goodHash.substr(22))), std::nullopt);

    for (const std::string& bad : {
             std::string(),
             goodHash.substr(1),
             goodHash + "0",
             goodHash.substr(1) + "g",
             goodHash.substr(1) + " ",
             " " + goodHash.substr(1),
             goodHash.substr(2) + "0x",
             goodHash.substr(2) + "\xC3\xA9",
             goodHash.substr(0, 63) + std::string(1, '\0'),
             std::string(32, 'a') + "-" + std::string(31, 'a'),
         }) {
        EXPECT_EQ(problemOf(withHash(bad)), Problem::malformedHash) << bad;
    }
}

TEST(ReleaseManifest, TheDownloadIsCheckedBeforeTheHash) {
    Json json = withUrl("http://evil.example/x.dmg");
    json["sha256"] = "nope";
    EXPECT_EQ(problemOf(json), Problem::notOurDownload);
}

TEST(ReleaseManifest, ProblemCaseNames) {
    EXPECT_STREQ(ReleaseManifest::Error(Problem::notOurDownload).caseName(), "notOurDownload");
    EXPECT_STREQ(ReleaseManifest::Error(Problem::malformedHash).caseName(), "malformedHash");
}

TEST(ReleaseManifest, AnUpdateNeedsAHigherBuild) {
    const ReleaseManifest manifest = withMinimum("14.2");
    const System system{15, 0, 0};
    EXPECT_TRUE(manifest.isUpdate(56, system));
    EXPECT_TRUE(manifest.isUpdate(0, system));
    EXPECT_TRUE(manifest.isUpdate(-1, system));
    EXPECT_TRUE(manifest.isUpdate(INT64_MIN, system));
    EXPECT_FALSE(manifest.isUpdate(57, system));
    EXPECT_FALSE(manifest.isUpdate(58, system));
    EXPECT_FALSE(manifest.isUpdate(INT64_MAX, system));
}

TEST(ReleaseManifest, AnUpdateNeedsTheMinimumSystem) {
    const ReleaseManifest manifest = withMinimum("14.2.1");
    const std::vector<std::pair<System, bool>> cases{
        {{14, 2, 1}, true},  // equal
        {{13, 9, 9}, false}, // lower major
        {{15, 0, 0}, true},  // higher major
        {{14, 1, 9}, false}, // lower minor
        {{14, 3, 0}, true},  // higher minor
        {{14, 2, 0}, false}, // lower patch
        {{14, 2, 2}, true},  // higher patch
    };
    for (const auto& [system, expected] : cases) {
        EXPECT_EQ(manifest.isUpdate(56, system), expected)
            << system.majorVersion << "." << system.minorVersion << "." << system.patchVersion;
    }
}

TEST(ReleaseManifest, MissingNumbersOfTheMinimumCountAsZero) {
    EXPECT_TRUE(withMinimum("14").isUpdate(1, {14, 0, 0}));
    EXPECT_TRUE(withMinimum("14").isUpdate(1, {14, 5, 3}));
    EXPECT_FALSE(withMinimum("14").isUpdate(1, {13, 99, 99}));
    EXPECT_TRUE(withMinimum("14.2").isUpdate(1, {14, 2, 0}));
    EXPECT_TRUE(withMinimum("14.2").isUpdate(1, {14, 2, 7}));
    EXPECT_FALSE(withMinimum("14.2").isUpdate(1, {14, 1, 99}));
    EXPECT_TRUE(withMinimum("014.02.000").isUpdate(1, {14, 2, 0}));
    // A fourth number is compared with a running 0.
    EXPECT_TRUE(withMinimum("14.2.1.0").isUpdate(1, {14, 2, 1}));
    EXPECT_FALSE(withMinimum("14.2.1.1").isUpdate(1, {14, 2, 1}));
    EXPECT_TRUE(withMinimum("14.2.1.1").isUpdate(1, {14, 2, 2}));
}

TEST(ReleaseManifest, AMinimumThatIsNotAVersionIsNeverMet) {
    for (const char* minimum : {"", ".", "14.", ".14", "14..2", "x", "14.2b", "-1", "+14", " 14", "14 .2",
                                "99999999999999999999", "14.2.1-beta"}) {
        EXPECT_FALSE(withMinimum(minimum).isUpdate(1, {99, 99, 99})) << minimum;
    }
}

} // namespace
