// Constant conversion tables between two value types, with a forward and a reverse lookup.
//
// A table is named by its tag, a type of its own that the defining source file declares (in an
// unnamed namespace, so that no other file can name it): two tables with the same value types
// are distinct classes, and their definitions cannot collide, in one binary or across them.
//
//     namespace { struct FinisherCodes {}; const std::pair<int, int> kPairs[] = {...}; }
//     using Finishers = zyn::lang::Converter<FinisherCodes, int, int>;
//     template <> const std::map<int, int> Finishers::mConversion = Finishers::forward(kPairs);
//     template <> const std::map<int, int> Finishers::mRConversion = Finishers::reverse(kPairs);
//
// Each instance defines its two static tables in that one source file from one constant list
// of pairs, taken in list order: an insert never replaces a key, so for a duplicate key the
// first pair wins in either table. The tables are constant data built at load. A missing key
// stops the process.
#pragma once

#include <boost/current_function.hpp>
#include <initializer_list>
#include <map>
#include <sstream>
#include <string>
#include <utility>

#include "lang/assertion.h"
#include "zynlang_format.h"

namespace zyn::lang {

// The key as its stream operator writes it.
template <typename T>
std::string toStringViaStream(const T& value) {
    std::ostringstream out;
    out << value;
    return out.str();
}

template <typename Tag, typename From, typename To>
class Converter {
public:
    using TableTag = Tag;
    using Pair = std::pair<From, To>;

    static To convert(const From& key) {
        auto index = mConversion.find(key);
        if (!(index != mConversion.end())) {
            notFound(toStringViaStream(key), "index != mConversion.end()", BOOST_CURRENT_FUNCTION,
                     __LINE__);
        }
        return index->second;
    }

    static From rconvert(const To& value) {
        auto index = mRConversion.find(value);
        if (!(index != mRConversion.end())) {
            notFound(toStringViaStream(value), "index != mRConversion.end()",
                     BOOST_CURRENT_FUNCTION, __LINE__);
        }
        return index->second;
    }

    // Builders of the two tables from an instance's pair list.
    template <typename Pairs>
    static std::map<From, To> forward(const Pairs& pairs) {
        std::map<From, To> table;
        for (const auto& pair : pairs) {
            table.insert({pair.first, pair.second});
        }
        return table;
    }
    template <typename Pairs>
    static std::map<To, From> reverse(const Pairs& pairs) {
        std::map<To, From> table;
        for (const auto& pair : pairs) {
            table.insert({pair.second, pair.first});
        }
        return table;
    }

    static const std::map<From, To> mConversion;
    static const std::map<To, From> mRConversion;

private:
    [[noreturn]] static void notFound(const std::string& keyText, const char* condition,
                                      const char* function, int line) {
        const std::string format =
            std::string("Conversion from %s not found") + ": [" + condition + "]";
        Assertion::fatal("PELK_DAVIX", __FILE__, function, line,
                         formatMessage(format, keyText.c_str()));
    }
};

}  // namespace zyn::lang
