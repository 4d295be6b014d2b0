// The FastCGI reader on any bytes a connection may deliver, in any slicing. Oracle: whatever
// comes out as records reads back the same once written again, and so do the name-value pairs
// of any record's content that parses as pairs; the slicing never changes what is read.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "protocol.h"

namespace {

using kavrel::fastcgi::Record;
using kavrel::fastcgi::RecordReader;
using kavrel::fastcgi::RecordType;

void Check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "oracle failed: %s\n", what);
        std::abort();
    }
}

std::vector<Record> ReadAll(std::string_view bytes, std::size_t slice, bool& broken) {
    RecordReader reader;
    std::vector<Record> records;
    for (std::size_t at = 0; at < bytes.size(); at += slice) {
        reader.Feed(bytes.substr(at, slice));
        while (auto record = reader.Next()) records.push_back(std::move(*record));
    }
    broken = reader.Broken();
    return records;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::size_t slice = 1 + data[0] % 17;
    const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
    bool brokenWhole = false, brokenSliced = false;
    const std::vector<Record> whole = ReadAll(bytes, bytes.size() + 1, brokenWhole);
    const std::vector<Record> sliced = ReadAll(bytes, slice, brokenSliced);
    Check(whole.size() == sliced.size() && brokenWhole == brokenSliced, "slicing changed the records");
    for (std::size_t i = 0; i < whole.size(); ++i) {
        Check(whole[i].type == sliced[i].type && whole[i].requestId == sliced[i].requestId &&
                  whole[i].content == sliced[i].content,
              "slicing changed a record");
        std::string again;
        kavrel::fastcgi::AppendRecord(again, static_cast<RecordType>(whole[i].type), whole[i].requestId,
                                      whole[i].content);
        bool broken = false;
        const std::vector<Record> reread = ReadAll(again, again.size(), broken);
        Check(reread.size() == 1 && !broken && reread[0].content == whole[i].content &&
                  reread[0].type == whole[i].type && reread[0].requestId == whole[i].requestId,
              "a written record did not read back");
        if (const auto pairs = kavrel::fastcgi::ParseNameValuePairs(whole[i].content)) {
            std::string encoded;
            for (const auto& [name, value] : *pairs) kavrel::fastcgi::AppendNameValuePair(encoded, name, value);
            Check(kavrel::fastcgi::ParseNameValuePairs(encoded) == pairs, "written pairs did not read back");
        }
        kavrel::fastcgi::ParseBeginRequest(whole[i].content);
    }
    return 0;
}
