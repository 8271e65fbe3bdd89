// Built-in objects: Scripting.Dictionary and the RegExp family.
#include <list>
#include <unordered_map>

#include "internal.h"
#include "interpreter.h"
#include "regex.h"
#include "vbscript/host_object.h"

namespace tessamon::vbscript {
namespace {

// Reads argument i as a plain value, or Empty when the index is past the end or the argument is
// marked missing, so optional arguments can be read with no extra checks.
Value ArgAt(Args args, size_t i) {
  if (i >= args.size() || IsMissing(*args[i])) return Value();
  return args[i]->Deref();
}

// Names of members, id = index + 1; the default member is listed first when it exists.
int FindIn(std::string_view name, std::initializer_list<const char*> names) {
  // Ids count from 1 in list order, so in the Dictionary list "Exists" gives 2, which matches
  // kExists. Matching ignores case, and an unknown name gives kNoMember.
  int i = 1;
  for (const char* n : names) {
    if (EqualsNoCase(name, n)) return i;
    ++i;
  }
  return kNoMember;
}

// Wraps the values in a one-dimensional Array whose bounds entry starts at 0. The vector is moved
// in, not copied.
Value MakeVariantArray(std::vector<Value> items) {
  auto arr = std::make_shared<Array>();
  arr->bounds.push_back({0, static_cast<int32_t>(items.size())});
  arr->data = std::move(items);
  return Value::FromArray(std::move(arr));
}

// ---- Scripting.Dictionary ----

class Dictionary : public Dispatch {
 public:
  std::string ClassName() const override { return "Dictionary"; }

  // These ids must stay in the same order as the names passed to FindIn in FindMember, because
  // FindIn returns the list position plus one.
  enum {
    kAdd = 1,
    kExists,
    kItem,
    kKey,
    kKeys,
    kItems,
    kRemove,
    kRemoveAll,
    kCount,
    kCompareMode,
    kHashVal
  };

  int FindMember(std::string_view name) override {
    return FindIn(name, {"Add", "Exists", "Item", "Key", "Keys", "Items", "Remove", "RemoveAll",
                         "Count", "CompareMode", "HashVal"});
  }

  Value Invoke(int id, int kind, Args args) override {
    // Calling the object with no member name, as in d(k), goes to Item. `assign` is true for both
    // Let and Set.
    if (id == kDefaultMember) id = kItem;
    bool assign = kind & (kInvokeLet | kInvokeSet);
    switch (id) {
      case kAdd: {
        Need(args, 2);
        // The key text is computed before the lookup, so an array key raises kTypeMismatch before
        // anything changes. A duplicate key leaves the dictionary untouched.
        std::string k = KeyText(*args[0]);
        if (index_.count(k)) ThrowError(err::kKeyExists);
        // The entry goes at the end of entries_, which keeps insertion order. index_ stores an
        // iterator to it; std::list iterators stay valid when other entries are added or erased.
        entries_.push_back({KeyValue(*args[0]), *args[1]});
        index_[k] = std::prev(entries_.end());
        return {};
      }
      case kExists:
        Need(args, 1);
        return Value::Boolean(index_.count(KeyText(*args[0])) > 0);
      case kItem: {
        if (assign) {
          Need(args, 2);
          Value v = *args[1];
          // A Let of an object stores the object's dereferenced value, while a Set keeps the
          // object reference itself.
          if (kind & kInvokeLet && v.IsObject()) v = v.Deref();
          // Assigning to a key that is not present creates it, because Find is called with add set
          // to true.
          Find(*args[0], true)->item = std::move(v);
          return {};
        }
        Need(args, 1);
        // Reading a key that is not present also adds it with an Empty item, so a lookup can grow
        // Count.
        return Find(*args[0], true)->item;
      }
      case kKey: {
        // Key can only be assigned; reading it raises kNoMember.
        if (!assign) ThrowError(err::kNoMember);
        Need(args, 2);
        auto it = index_.find(KeyText(*args[0]));
        if (it == index_.end()) ThrowError(err::kElementNotFound);
        std::string nk = KeyText(*args[1]);
        // Both checks run before the old mapping is erased, so a failed rename leaves the
        // dictionary unchanged. Renaming a key to its own text also raises kKeyExists. A
        // successful rename keeps the entry's position in entries_.
        if (index_.count(nk)) ThrowError(err::kKeyExists);
        auto entry = it->second;
        index_.erase(it);
        entry->key = KeyValue(*args[1]);
        index_[nk] = entry;
        return {};
      }
      case kKeys: {
        // Keys and Items both walk entries_, so they return values in insertion order and their
        // indexes line up with each other.
        std::vector<Value> keys;
        for (const Entry& e : entries_) keys.push_back(e.key);
        return MakeVariantArray(std::move(keys));
      }
      case kItems: {
        std::vector<Value> items;
        for (const Entry& e : entries_) items.push_back(e.item);
        return MakeVariantArray(std::move(items));
      }
      case kRemove: {
        Need(args, 1);
        auto it = index_.find(KeyText(*args[0]));
        if (it == index_.end()) ThrowError(err::kElementNotFound);
        // The list entry is erased first because `it` must still be valid to read it->second.
        entries_.erase(it->second);
        index_.erase(it);
        return {};
      }
      case kRemoveAll:
        entries_.clear();
        index_.clear();
        return {};
      case kCount:
        // Count is read-only.
        if (assign) ThrowError(err::kNoMember);
        return Value::Long(static_cast<int32_t>(entries_.size()));
      case kCompareMode:
        if (assign) {
          Need(args, 1);
          // The mode can only change while the dictionary is empty, because the key texts in
          // index_ were built under the old mode. Any value other than 1 selects binary compare.
          if (!entries_.empty()) ThrowError(err::kInvalidCall);
          text_compare_ = args[0]->Deref().ToLong() == 1;
          return {};
        }
        return Value::Long(text_compare_ ? 1 : 0);
      case kHashVal:
        Need(args, 1);
        return Value::Long(
            static_cast<int32_t>(std::hash<std::string>{}(KeyText(*args[0])) % 1201));
      default:
        ThrowError(err::kNoMember);
    }
  }

  bool Enumerate(std::vector<Value>& items) override {
    // For Each over a dictionary yields its keys in insertion order. They are appended to `items`,
    // not replacing what is already there.
    for (const Entry& e : entries_) items.push_back(e.key);
    return true;
  }

 private:
  struct Entry {
    Value key;
    Value item;
  };

  static void Need(Args args, size_t n) {
    // Only a lower limit is checked; extra arguments are ignored.
    if (args.size() < n) ThrowError(err::kArgNotOptional);
  }

  // Keys are compared by subtype family: numbers by value, strings by text, objects by identity.
  std::string KeyText(const Value& raw) const {
    // Each type family gets its own prefix, so the string "1" and the number 1 never collide.
    // Integer, Long, Double, Boolean, Date and Currency all share the "n" form, built from the
    // value as a double with 17 digits. Because of that, Integer 1 and Double 1 are the same key.
    const Value& k = raw;
    switch (k.type()) {
      case VarType::kEmpty:
        return "e";
      case VarType::kString:
        // In text mode strings are lowercased, so "Abc" and "ABC" map to one entry.
        return "s" + (text_compare_ ? Lower(k.string_value()) : k.string_value());
      case VarType::kObject:
        // An object key is the object's address, so two references to the same object find the
        // same entry.
        return "o" + std::to_string(reinterpret_cast<uintptr_t>(k.object().get()));
      case VarType::kNull:
        return "z";
      case VarType::kArray:
        ThrowError(err::kTypeMismatch);
      default:
        return "n" + FormatDouble(k.ToDouble(), 17);
    }
  }

  // Stores the key as given, which keeps its subtype and spelling for Keys. Arrays are rejected
  // here just as KeyText rejects them.
  static Value KeyValue(const Value& raw) {
    if (raw.IsArray()) ThrowError(err::kTypeMismatch);
    return raw;
  }

  // Returns the existing entry, or raises kElementNotFound when add is false, or otherwise appends
  // an entry with an Empty item. Every call in this class passes true.
  std::list<Entry>::iterator Find(const Value& key, bool add) {
    std::string k = KeyText(key);
    auto it = index_.find(k);
    if (it != index_.end()) return it->second;
    if (!add) ThrowError(err::kElementNotFound);
    entries_.push_back({KeyValue(key), Value()});
    auto e = std::prev(entries_.end());
    index_[k] = e;
    return e;
  }

  // entries_ owns the pairs in insertion order. index_ maps each key's text to its list node, and
  // both containers must always change together.
  std::list<Entry> entries_;
  std::unordered_map<std::string, std::list<Entry>::iterator> index_;
  bool text_compare_ = false;
};

// ---- RegExp ----

// A read-only, indexable and enumerable list: a match's SubMatches and a Matches collection.
class ReadOnlyList : public Dispatch {
 public:
  ReadOnlyList(std::string class_name, std::vector<Value> items)
      : class_name_(std::move(class_name)), items_(std::move(items)) {}
  std::string ClassName() const override { return class_name_; }
  // Item is the default member and Count has id 1. No other name resolves.
  int FindMember(std::string_view name) override {
    if (EqualsNoCase(name, "Item")) return kDefaultMember;
    if (EqualsNoCase(name, "Count")) return 1;
    return kNoMember;
  }
  Value Invoke(int id, int kind, Args args) override {
    // Both list kinds are read-only, so every Let or Set fails.
    if (kind & (kInvokeLet | kInvokeSet)) ThrowError(err::kNoMember);
    if (id == 1) return Value::Long(static_cast<int32_t>(items_.size()));
    if (id != kDefaultMember || args.empty()) ThrowError(err::kNoMember);
    // Indexes count from 0. With 3 items, index 3 raises kInvalidCall, and so does -1.
    int32_t i = ArgAt(args, 0).ToLong();
    if (i < 0 || i >= static_cast<int32_t>(items_.size())) ThrowError(err::kInvalidCall);
    return items_[i];
  }
  bool Enumerate(std::vector<Value>& items) override {
    // This replaces `items` rather than appending to it, unlike Dictionary::Enumerate.
    items = items_;
    return true;
  }

 private:
  std::string class_name_;
  std::vector<Value> items_;
};

class Match : public Dispatch {
 public:
  Match(std::string value, int32_t first_index, std::vector<Value> subs)
      : value_(std::move(value)), first_index_(first_index), subs_(std::move(subs)) {}
  std::string ClassName() const override { return "IMatch2"; }
  int FindMember(std::string_view name) override {
    // Value is the default member. FirstIndex, Length and SubMatches get ids 1, 2 and 3 from
    // FindIn.
    if (EqualsNoCase(name, "Value")) return kDefaultMember;
    int id = FindIn(name, {"FirstIndex", "Length", "SubMatches"});
    return id;
  }
  Value Invoke(int id, int kind, Args args) override {
    if (kind & (kInvokeLet | kInvokeSet)) ThrowError(err::kNoMember);
    switch (id) {
      case kDefaultMember:
        return Value::String(value_);
      case 1:
        return Value::Long(first_index_);
      case 2:
        // Length is the byte length of the matched text.
        return Value::Long(static_cast<int32_t>(value_.size()));
      case 3: {
        // Every access builds a fresh list that copies subs_.
        auto subs = std::make_shared<ReadOnlyList>("ISubMatches", subs_);
        // m.SubMatches(0) indexes the collection
        if (!args.empty()) return subs->Invoke(kDefaultMember, kInvokeGet, args);
        return Value::Object(std::move(subs));
      }
      default:
        ThrowError(err::kNoMember);
    }
  }

 private:
  std::string value_;
  int32_t first_index_;
  std::vector<Value> subs_;
};

class RegExp : public Dispatch {
 public:
  std::string ClassName() const override { return "IRegExp2"; }
  enum { kPattern = 1, kGlobal, kIgnoreCase, kMultiLine, kTest, kExecute, kReplace };
  int FindMember(std::string_view name) override {
    return FindIn(name,
                  {"Pattern", "Global", "IgnoreCase", "MultiLine", "Test", "Execute", "Replace"});
  }
  Value Invoke(int id, int kind, Args args) override {
    bool assign = kind & (kInvokeLet | kInvokeSet);
    // For a property assignment the new value is the last argument, dereferenced. Otherwise v
    // stays Empty and is not used.
    Value v = assign && !args.empty() ? args.back()->Deref() : Value();
    switch (id) {
      case kPattern:
        if (assign) {
          pattern_ = v.ToString();
          // Changing Pattern, IgnoreCase or MultiLine drops the compiled regex so the next use
          // rebuilds it. Global is not compiled in; it only affects the loop in ForEachMatch.
          compiled_.reset();
          return {};
        }
        return Value::String(pattern_);
      case kGlobal:
        if (assign) {
          global_ = v.ToBoolean();
          return {};
        }
        return Value::Boolean(global_);
      case kIgnoreCase:
        if (assign) {
          ignore_case_ = v.ToBoolean();
          compiled_.reset();
          return {};
        }
        return Value::Boolean(ignore_case_);
      case kMultiLine:
        if (assign) {
          multi_line_ = v.ToBoolean();
          compiled_.reset();
          return {};
        }
        return Value::Boolean(multi_line_);
      case kTest: {
        if (assign || args.empty()) ThrowError(err::kWrongArgs);
        // A Null input is searched as an empty string, as Input shows.
        std::string s = Input(args[0]);
        RegexMatch m;
        // Test does one search from offset 0, whatever Global is set to.
        return Value::Boolean(Compiled().Search(s, 0, m, CheckScriptTime));
      }
      case kExecute: {
        if (assign || args.empty()) ThrowError(err::kWrongArgs);
        return Execute(Input(args[0]));
      }
      case kReplace: {
        if (assign || args.size() < 2) ThrowError(err::kWrongArgs);
        // The replacement is read through ArgAt, so an argument marked missing becomes Empty
        // before conversion to a string.
        return Value::String(Replace(Input(args[0]), ArgAt(args, 1).ToString()));
      }
      default:
        ThrowError(err::kNoMember);
    }
  }

 private:
  static std::string Input(Value* arg) {
    Value v = arg->Deref();
    return v.IsNull() ? std::string() : v.ToString();
  }

  const Regex& Compiled() {
    // Compiles lazily from the current pattern and flags. The result is cached until a setter
    // resets compiled_.
    if (!compiled_) compiled_ = std::make_unique<Regex>(pattern_, ignore_case_, multi_line_);
    return *compiled_;
  }

  // Walks the matches as JavaScript does: after an empty match the search moves on by one.
  template <typename Fn>
  void ForEachMatch(const std::string& s, Fn&& fn) {
    const Regex& re = Compiled();
    size_t from = 0;
    RegexMatch m;
    // `from` may equal s.size(), which allows one last empty match at the very end of the input.
    while (from <= s.size() && re.Search(s, from, m, CheckScriptTime)) {
      fn(m);
      if (!global_) break;
      // A non-empty match ending at 8 resumes the search at 8. An empty match at 5, with begin and
      // end both 5, resumes at 6, so the loop cannot repeat the same empty match forever.
      from = m.end > m.begin ? m.end : m.end + 1;
    }
  }

  Value Execute(const std::string& s) {
    std::vector<Value> matches;
    ForEachMatch(s, [&](const RegexMatch& m) {
      std::vector<Value> subs;
      // A group with a negative begin did not take part in the match and becomes Empty; any other
      // group becomes its substring.
      for (const auto& [b, e] : m.groups) {
        subs.push_back(b < 0 ? Value() : Value::String(s.substr(b, e - b)));
      }
      // FirstIndex is the byte offset of the match from the start of the input.
      matches.push_back(Value::Object(std::make_shared<Match>(
          s.substr(m.begin, m.end - m.begin), static_cast<int32_t>(m.begin), std::move(subs))));
    });
    return Value::Object(std::make_shared<ReadOnlyList>("IMatchCollection2", std::move(matches)));
  }

  std::string Replace(const std::string& s, const std::string& with) {
    std::string out;
    size_t copied = 0;
    ForEachMatch(s, [&](const RegexMatch& m) {
      // First copies the text between the previous match's end and this match's start, then the
      // expanded replacement.
      out.append(s, copied, m.begin - copied);
      out += Regex::Expand(with, s, m);
      copied = m.end;
      // The length is checked after each match, so a replacement that grows the text stops before
      // all matches are processed.
      if (out.size() > kMaxStringLength) ThrowError(err::kOutOfMemory);
    });
    // Appends whatever follows the last match, or the whole input when nothing matched.
    out.append(s, copied, std::string::npos);
    return out;
  }

  std::string pattern_;
  bool global_ = false;
  bool ignore_case_ = false;
  bool multi_line_ = false;
  std::unique_ptr<Regex> compiled_;
};

}  // namespace

std::shared_ptr<Dispatch> CreateBuiltinObject(const std::string& lower_progid) {
  // The progid must already be lowercase. Unknown names return nullptr.
  if (lower_progid == "scripting.dictionary") return std::make_shared<Dictionary>();
  if (lower_progid == "vbscript.regexp") return std::make_shared<RegExp>();
  return nullptr;
}

std::shared_ptr<Dispatch> NewBuiltinObject(std::string_view progid) {
  // Lowercasing here makes progid matching case-insensitive for callers.
  return CreateBuiltinObject(Lower(progid));
}

}  // namespace tessamon::vbscript
