/*
 * Finds, adds and compares object members, moving from a linear scan to an open-addressed hash
 * table as an object grows. Whether index_ is empty decides which way find and insert search. The
 * table stores positions, not pointers, so it stays valid when the member vector reallocates.
 * Probing in indexOf ends only at a match or a free slot, so the table must never fill up.
 */
#include "Json5Value.h"

#include <algorithm>
#include <functional>
#include <iterator>

namespace nerio {

namespace {

// Below this many members a scan over the names beats hashing them.
constexpr std::size_t kIndexThreshold = 8;

// Room for twice the members again before the next rebuild, at most half full.
std::size_t indexCapacity(std::size_t members) {
    // The capacity must be a power of two, because probes wrap with a mask of capacity - 1. Nine
    // members ask for 36 slots and get 64, which lasts until the 33rd member.
    std::size_t capacity = 32;
    while (capacity < members * 4)
        capacity *= 2;
    return capacity;
}

std::size_t hashOf(std::string_view name) {
    return std::hash<std::string_view>{}(name);
}

} // namespace

Json5Object::Json5Object(Members members)
    : members_(std::move(members))
    , index_(members_.get_allocator()) {
    // Settle repeated names in place: the first position stays, the last value wins.
    const bool indexed = members_.size() > kIndexThreshold;
    // Sized for the members as written, repeats included, so the table cannot fill up during the
    // loop.
    if (indexed)
        index_.assign(indexCapacity(members_.size()), 0);
    std::size_t kept = 0;
    for (std::size_t i = 0; i < members_.size(); ++i) {
        Json5Member& member = members_[i];
        std::size_t earlier = 0, slot = 0;
        if (indexed) {
            slot = indexOf(member.name, hashOf(member.name));
            // A free slot gives kept, the same "not found" result that the scan reaches at its
            // end.
            earlier = index_[slot] != 0 ? index_[slot] - 1 : kept;
        } else {
            while (earlier < kept && members_[earlier].name != member.name)
                ++earlier;
        }
        if (earlier < kept) {
            members_[earlier].value = std::move(member.value);
            continue;
        }
        // Skips moving a member onto itself, which could lose its contents.
        if (kept != i)
            members_[kept] = std::move(member);
        ++kept;
        if (indexed)
            index_[slot] = static_cast<std::uint32_t>(kept);
    }
    members_.erase(members_.begin() + static_cast<std::ptrdiff_t>(kept), members_.end());
}

const Json5Value* Json5Object::find(std::string_view name) const {
    if (index_.empty()) {
        for (const auto& member : members_) {
            if (member.name == name)
                return &member.value;
        }
        return nullptr;
    }
    const std::uint32_t slot = index_[indexOf(name, hashOf(name))];
    return slot == 0 ? nullptr : &members_[slot - 1].value;
}

// The returned reference holds only until members_ reallocates, so it must not be used after
// another new name is inserted.
Json5Value& Json5Object::insert(std::pmr::string&& name) {
    if (index_.empty()) {
        for (auto& member : members_) {
            if (member.name == name) {
                member.value.setNull();
                return member.value;
            }
        }
        members_.push_back(Json5Member{std::move(name), Json5Value()});
        if (members_.size() > kIndexThreshold)
            rebuildIndex();
        return members_.back().value;
    }
    const std::size_t slot = indexOf(name, hashOf(name));
    if (index_[slot] != 0) {
        Json5Value& value = members_[index_[slot] - 1].value;
        value.setNull();
        return value;
    }
    members_.push_back(Json5Member{std::move(name), Json5Value()});
    // A rebuild already enters the new member and makes the slot found above stale.
    if (members_.size() * 2 > index_.size())
        rebuildIndex();
    else
        index_[slot] = static_cast<std::uint32_t>(members_.size());
    return members_.back().value;
}

std::size_t Json5Object::indexOf(std::string_view name, std::size_t hash) const {
    const std::size_t mask = index_.size() - 1;
    for (std::size_t slot = hash & mask;; slot = (slot + 1) & mask) {
        const std::uint32_t entry = index_[slot];
        if (entry == 0 || members_[entry - 1].name == name)
            return slot;
    }
}

void Json5Object::rebuildIndex() {
    const std::size_t capacity = indexCapacity(members_.size());
    index_.assign(capacity, 0);
    const std::size_t mask = capacity - 1;
    for (std::size_t i = 0; i < members_.size(); ++i) {
        std::size_t slot = hashOf(members_[i].name) & mask;
        // The names are distinct by now, so the first free slot will do without comparing.
        while (index_[slot] != 0)
            slot = (slot + 1) & mask;
        index_[slot] = static_cast<std::uint32_t>(i + 1);
    }
}

// Member order counts: the same members in another order compare unequal.
bool operator==(const Json5Object& a, const Json5Object& b) {
    return a.members_ == b.members_;
}

bool operator==(const Json5Value& a, const Json5Value& b) {
    return a.data_ == b.data_;
}

} // namespace nerio
