/*
 * Checks the discovery record in both directions, text to struct and struct to text, and the
 * folder scan that collects records. record_text supplies a complete one-line record that the
 * parsing and scanning cases use as their valid baseline, so a refusal there comes from what the
 * case changed. The last case starts from a struct instead and sends the written text back through
 * the parser. The scan runs on a real temporary folder, removed at the end of the case.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include <fmt/core.h>

#include "zorva/control-api/discovery.h"

namespace zorva::paths {
namespace {

namespace stdfs = std::filesystem;

// The doubled braces are fmt escapes for literal ones. `extra` lands between the profiles array
// and the closing brace, so it has to bring its own leading comma: `,"pid":1` gives the record a
// second pid.
std::string record_text(std::string_view id, std::string_view extra = "") {
  return fmt::format(
      R"({{"instance_id":"{}","pid":4321,"process_start_unix":1700000000,)"
      R"("endpoint":"/run/user/1000/zorva/{}.sock","host":"box","build_version":"1.4.0+107",)"
      R"("api_version":"1","ipc_version":1,"profiles":["default","ro"]{}}})",
      id, id, extra);
}

TEST(DiscoveryRecord, ParsesCompleteRecordsOnly) {
  auto rec = parse_discovery_record(record_text("abc"));
  ASSERT_TRUE(rec.has_value());
  const DiscoveryRecord want{"abc",      4321,       1700000000, "/run/user/1000/zorva/abc.sock",
                             "box",      "1.4.0+107", "1",        1,
                             {"default", "ro"}};
  EXPECT_EQ(*rec, want);
  // The three long literals have every member but one bad value each: a negative pid, a pid of
  // 2^32 (one past 32 bits) and a number among the profiles. A missing member therefore can't
  // explain their refusal.
  const std::string cases[] = {
      R"({"instance_id":"x"})",
      record_text("x", R"(,"pid":1)"),  // repeated member
      R"({"instance_id":"x","pid":-1,"process_start_unix":1,"endpoint":"e","host":"h",)"
      R"("build_version":"b","api_version":"a","ipc_version":1,"profiles":[]})",
      R"({"instance_id":"x","pid":4294967296,"process_start_unix":1,"endpoint":"e","host":"h",)"
      R"("build_version":"b","api_version":"a","ipc_version":1,"profiles":[]})",
      R"({"instance_id":"x","pid":1,"process_start_unix":1,"endpoint":"e","host":"h",)"
      R"("build_version":"b","api_version":"a","ipc_version":1,"profiles":[1]})",
      record_text("x") + "junk",
      "",
      "{",
  };
  for (const auto& text : cases) EXPECT_FALSE(parse_discovery_record(text).has_value()) << text;
  // An unknown member is accepted whatever its value, here an object holding an array.
  EXPECT_TRUE(parse_discovery_record(record_text("x", R"(,"later":{"a":[1,null]})")).has_value());
}

TEST(DiscoveryRecord, ScanSkipsWhatIsNotARecordAndSorts) {
  // mkdtemp overwrites the X's in place, so this must be a writable array, and the path is built
  // from it only afterwards.
  char tmpl[] = "/tmp/zorva-scan-test-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  const stdfs::path runtime = tmpl;
  EXPECT_TRUE(scan_instances(runtime).empty());  // no "instances" folder
  const auto dir = runtime / "instances";
  stdfs::create_directory(dir);
  // The temporary stream closes at the end of the statement, so each file is complete on disk
  // before the scan.
  auto put = [&](const char* name, const std::string& text) { std::ofstream(dir / name) << text; };
  put("b.json", record_text("b"));
  put("z.json", record_text("a"));  // sorted by instance_id, not file name
  put("c.JSON", record_text("c"));
  put(".json", record_text("d"));
  put("e.json.bak", record_text("e"));
  put("f", record_text("f"));
  put("broken.json", "{\"instance_id\":");
  // Only the last suffix counts: this name is read, e.json.bak is not.
  put("g.x.json", record_text("g"));
  stdfs::create_directory(dir / "h.json");
  const auto got = scan_instances(runtime);
  std::vector<std::string> ids;
  for (const auto& r : got) ids.push_back(r.instance_id);
  EXPECT_EQ(ids, (std::vector<std::string>{"a", "b", "g"}));
  // Eight files and the folder h.json: the scan leaves what it skips in place.
  EXPECT_EQ(std::distance(stdfs::directory_iterator(dir), stdfs::directory_iterator()), 9);
  stdfs::remove_all(runtime);
}

TEST(DiscoveryRecord, WrittenPrettyInDeclaredOrderAndReadBack) {
  const DiscoveryRecord rec{"00ff", 7, 1700000000, "/run/a\\b.sock", "desktop", "1.4.0", "1.0", 1, {"desktop", "ro"}};
  const std::string text = discovery_record_text(rec);
  EXPECT_EQ(text,
            "{\n  \"instance_id\": \"00ff\",\n  \"pid\": 7,\n  \"process_start_unix\": 1700000000,\n"
            "  \"endpoint\": \"/run/a\\\\b.sock\",\n  \"host\": \"desktop\",\n  \"build_version\": \"1.4.0\",\n"
            "  \"api_version\": \"1.0\",\n  \"ipc_version\": 1,\n  \"profiles\": [\n    \"desktop\",\n    \"ro\"\n  ]\n}");
  EXPECT_EQ(parse_discovery_record(text), rec);
  DiscoveryRecord empty = rec;
  empty.profiles.clear();
  EXPECT_NE(discovery_record_text(empty).find("\"profiles\": []\n}"), std::string::npos);
}

}  // namespace
}  // namespace zorva::paths
