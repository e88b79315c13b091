// JSON output of the tool's --json options: one document, written as it is built, indented by
// two spaces. Strings go in as UTF-8; a byte that is no part of valid UTF-8 becomes U+FFFD, so
// the output is always valid JSON whatever a device or an invoice holds.
#ifndef VARNOTTE_TOOLS_JSON_WRITER_H
#define VARNOTTE_TOOLS_JSON_WRITER_H

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace varnotte {

class CJsonWriter {
  public:
    CJsonWriter& BeginObject();
    CJsonWriter& EndObject();
    CJsonWriter& BeginArray();
    CJsonWriter& EndArray();
    // Inside an object: the key of the next value.
    CJsonWriter& Key(std::string_view utf8);
    CJsonWriter& String(std::string_view utf8);
    CJsonWriter& Int(int64_t value);
    CJsonWriter& Bool(bool value);
    CJsonWriter& Null();

    // Shorthands for one member of an object.
    CJsonWriter& Member(std::string_view key, std::string_view utf8) {
        return Key(key).String(utf8);
    }
    CJsonWriter& Member(std::string_view key, const char* utf8) { return Key(key).String(utf8); }
    CJsonWriter& Member(std::string_view key, int64_t value) { return Key(key).Int(value); }
    CJsonWriter& Member(std::string_view key, int value) { return Key(key).Int(value); }
    CJsonWriter& Member(std::string_view key, bool value) { return Key(key).Bool(value); }

    // The document so far; whole once every container is closed. Ends with a line feed then.
    const std::string& Text() const { return text_; }

  private:
    void BeforeValue();
    void NewLine();

    std::string text_;
    std::vector<bool> hasMembers_; // per open container: something was written in it
    bool afterKey_ = false;
};

// A JSON string literal of utf8, quotes included.
std::string JsonQuoted(std::string_view utf8);

// "YYYYMMDDHHMMSS" (UTC, as the software device gives certificate times) as ISO 8601,
// "YYYY-MM-DDTHH:MM:SSZ". Empty when the text is not fourteen digits of a plausible time.
std::string IsoUtcFromCompact(std::string_view compact);

} // namespace varnotte

#endif // VARNOTTE_TOOLS_JSON_WRITER_H
