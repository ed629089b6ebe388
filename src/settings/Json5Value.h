#pragma once

#include <cstdint>
#include <memory_resource>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace nerio {

class Json5Value;
struct Json5Member;

// An object that keeps its members in the order they were first written. A member written again
// replaces the earlier value in place. Large objects get a hash index, so that a file with many
// members, or many repeats of one member, is still read in linear time.
class Json5Object {
public:
    using Members = std::pmr::vector<Json5Member>;

    // Everything that touches the members is defined below Json5Member: a vector's functions
    // need their element type complete, and clang builds them where they are first named.
    Json5Object() = default;
    explicit Json5Object(std::pmr::memory_resource* memory);
    // Takes members as written; a later member with an earlier member's name replaces its value.
    explicit Json5Object(Members members);
    ~Json5Object();
    Json5Object(const Json5Object& other);
    Json5Object(Json5Object&& other) noexcept;
    Json5Object& operator=(const Json5Object& other);
    Json5Object& operator=(Json5Object&& other) noexcept;

    const Members& members() const { return members_; }
    std::size_t size() const;
    bool empty() const;

    // The member named exactly `name`, or null.
    const Json5Value* find(std::string_view name) const;

    // The value slot for `name`: a new member at the end, or the existing one reset to null.
    Json5Value& insert(std::pmr::string&& name);

    friend bool operator==(const Json5Object& a, const Json5Object& b);

private:
    std::size_t indexOf(std::string_view name, std::size_t hash) const;
    void rebuildIndex();

    Members members_;
    // Open addressing over member positions + 1 (0 is an empty slot); empty while the object is
    // small enough for a plain scan to win.
    std::pmr::vector<std::uint32_t> index_;
};

class Json5Value {
public:
    // Containers take their memory from the document's arena, so that a whole tree is released
    // at once.
    using String = std::pmr::string;
    using Array = std::pmr::vector<Json5Value>;
    enum class Type : std::uint8_t { Null, Boolean, Number, String, Array, Object };

    Json5Value() = default;
    explicit Json5Value(bool b)
        : data_(b) {}
    explicit Json5Value(double d)
        : data_(d) {}
    explicit Json5Value(std::string_view s)
        : data_(std::in_place_type<String>, s) {}
    explicit Json5Value(Array a)
        : data_(std::move(a)) {}
    explicit Json5Value(Json5Object o)
        : data_(std::move(o)) {}

    Type type() const { return static_cast<Type>(data_.index()); }
    bool isNull() const { return type() == Type::Null; }

    // Each accessor answers null when the value holds another type, so that a member of the
    // wrong type reads the same as a missing one.
    const bool* boolean() const { return std::get_if<bool>(&data_); }
    const double* number() const { return std::get_if<double>(&data_); }
    const String* string() const { return std::get_if<String>(&data_); }
    const Array* array() const { return std::get_if<Array>(&data_); }
    const Json5Object* object() const { return std::get_if<Json5Object>(&data_); }

    // In-place construction for the reader.
    bool& setBoolean(bool b) { return data_.emplace<bool>(b); }
    double& setNumber(double d) { return data_.emplace<double>(d); }
    template <typename... Args> String& setString(Args&&... args) {
        return data_.emplace<String>(std::forward<Args>(args)...);
    }
    template <typename... Args> Array& setArray(Args&&... args) {
        return data_.emplace<Array>(std::forward<Args>(args)...);
    }
    template <typename... Args> Json5Object& setObject(Args&&... args) {
        return data_.emplace<Json5Object>(std::forward<Args>(args)...);
    }
    void setNull() { data_.emplace<std::monostate>(); }

    friend bool operator==(const Json5Value& a, const Json5Value& b);

private:
    std::variant<std::monostate, bool, double, String, Array, Json5Object> data_;
};

struct Json5Member {
    std::pmr::string name;
    Json5Value value;

    friend bool operator==(const Json5Member&, const Json5Member&) = default;
};

inline Json5Object::Json5Object(std::pmr::memory_resource* memory)
    : members_(memory)
    , index_(memory) {}
inline Json5Object::~Json5Object() = default;
inline Json5Object::Json5Object(const Json5Object& other) = default;
inline Json5Object::Json5Object(Json5Object&& other) noexcept = default;
inline Json5Object& Json5Object::operator=(const Json5Object& other) = default;
inline Json5Object& Json5Object::operator=(Json5Object&& other) noexcept = default;
inline std::size_t Json5Object::size() const {
    return members_.size();
}
inline bool Json5Object::empty() const {
    return members_.empty();
}

} // namespace nerio
