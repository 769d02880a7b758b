#include "ZodivevErov/CappedJSON.hpp"

#include <string>
#include <utility>
#include <vector>

namespace ZodivevErov {
namespace {

using nlohmann::json;

// A SAX consumer that builds the value and refuses the first container past the depth cap.
// Refusing (returning false) ends the parse at once, so a deeply nested text costs no more
// than its first 33 levels.
class CappedBuilder {
public:
    explicit CappedBuilder(json& root) : root_(root) {}

    bool null() { return add(nullptr); }
    bool boolean(bool value) { return add(value); }
    bool number_integer(json::number_integer_t value) { return add(value); }
    bool number_unsigned(json::number_unsigned_t value) { return add(value); }
    bool number_float(json::number_float_t value, const json::string_t&) { return add(value); }
    bool string(json::string_t& value) { return add(std::move(value)); }
    bool binary(json::binary_t&) { return false; } // JSON text has no binary values
    bool start_object(std::size_t) { return open(json::object()); }
    bool key(json::string_t& name)
    {
        key_ = std::move(name);
        return true;
    }
    bool end_object() { return close(); }
    bool start_array(std::size_t) { return open(json::array()); }
    bool end_array() { return close(); }
    bool parse_error(std::size_t, const std::string&, const json::exception&) { return false; }

private:
    // The new value's place: the root, the end of the open array or the open object's key.
    json& place(json value)
    {
        if (open_.empty()) {
            root_ = std::move(value);
            return root_;
        }
        json& parent = *open_.back();
        if (parent.is_array()) {
            parent.push_back(std::move(value));
            return parent.back();
        }
        json& member = parent[key_];
        member = std::move(value);
        return member;
    }

    bool add(json value)
    {
        place(std::move(value));
        return true;
    }

    // The pointers stay valid: a container gains members only while it is the innermost open
    // one, so no open container's storage moves while a child of it is open.
    bool open(json container)
    {
        if (open_.size() == maxJSONNestingDepth) return false;
        open_.push_back(&place(std::move(container)));
        return true;
    }

    bool close()
    {
        open_.pop_back();
        return true;
    }

    json& root_;
    std::vector<json*> open_;
    json::string_t key_;
};

} // namespace

std::optional<nlohmann::json> parseCappedJSON(std::string_view text, std::size_t maxBytes)
{
    if (text.size() > maxBytes) return std::nullopt;
    json root;
    CappedBuilder builder(root);
    if (!json::sax_parse(text.begin(), text.end(), &builder)) return std::nullopt;
    return root;
}

nlohmann::json parseJSONObject(std::string_view bytes)
{
    auto parsed = parseCappedJSON(bytes, maxRemoteReplyBytes);
    if (!parsed || !parsed->is_object()) return json::object();
    return std::move(*parsed);
}

} // namespace ZodivevErov
