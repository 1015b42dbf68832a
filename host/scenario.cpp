/*
 * Turns the JSON text of a scenario into a Scenario whose timeline steps are ready to be
 * performed. readScenarioFile loads the text under a size limit; parseScenario parses it, refuses
 * duplicate keys and walks the document from the top with an ObjectReader for each object whose
 * keys are fixed. A timeline entry goes to the reader that kStepKinds holds for its kind, which
 * checks the arguments at once and returns a description and a closure. The closure reaches the
 * engine, the connector or the services later, when it is called with a StepContext. A mistake in
 * the document is a ScenarioError with a JSON pointer to the place, while a reader that disagrees
 * with its key table is a std::logic_error. scenarioSchema publishes those same tables.
 */
#include "scenario.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <utility>

#include "bootrom.h"
#include "clients.h"
#include "connector/testing.h"
#include "iengine_state_listener.h"
#include "iprinterstatus.h"
#include "iremaccess_devicesettings.h"
#include "iremaccess_dfd.h"
#include "iscannerstatus.h"
#include "report.h"
#include "sorni/sorni.h"
#include "systemconfig/testing.h"
#include "tavi/testing.h"
#include "timeservice/testing.h"
#include "wexi/testing.h"
#include "zeti/testing.h"

namespace sornhost {
namespace {

namespace ct = zyn::tamsel::pelk_davix::connector_testing;
namespace pd = zyn::tamsel::pelk_davix;
using json = nlohmann::json;
using zyn::iface::sorni::ConnectionMode;
using zyn::iface::sorni::ConnectionStatus;
using zyn::iface::sorni::SpeedInfo;

// A JSON pointer token: '~' and '/' are escaped as the pointer syntax requires, and a control
// character as \u00XX, so that an error naming the place stays one line.
std::string pointerToken(const std::string& key) {
    // The key "a/b~c" becomes "a~1b~0c". Each character is mapped on its own, so the '~' of an
    // inserted "~1" is not escaped a second time, as could happen with two replacements over the
    // whole string.
    std::string token;
    for (char c : key) {
        // Where char is signed, the bytes of a UTF-8 character are negative and would compare as
        // less than 0x20; the cast keeps them from being escaped as control characters.
        const auto byte = static_cast<unsigned char>(c);
        if (c == '~') {
            token += "~0";
        } else if (c == '/') {
            token += "~1";
        } else if (byte < 0x20 || byte == 0x7F) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
            token += escaped;
        } else {
            token += c;
        }
    }
    return token;
}

// Extends a pointer by the key of an object. The empty pointer is the whole document, so child("",
// "engine") gives "/engine". The parent is taken as escaped already; only the new token goes
// through pointerToken.
std::string child(const std::string& pointer, const std::string& key) {
    return pointer + "/" + pointerToken(key);
}

// Elements are named by their index from 0, so the third step of the timeline is "/timeline/2".
// Digits need no escaping.
std::string child(const std::string& pointer, std::size_t index) {
    return pointer + "/" + std::to_string(index);
}

// The JSON library adds the quotes and the escapes, so a line break or a quote inside the text
// cannot split or blur the message it is put into.
std::string quoted(const std::string& text) {
    return json(text).dump();
}

// The value itself is shown only when it is a primitive, as in "expected an array, found number
// 5". An object or array is named by its type alone, which keeps a large subtree out of the
// message.
[[noreturn]] void wrongType(const json& value, const std::string& pointer, const char* expected) {
    throw ScenarioError(pointer, std::string("expected ") + expected + ", found " +
                                     value.type_name() +
                                     (value.is_primitive() ? " " + value.dump() : ""));
}

// A key an object may hold, as the reader's tables declare it.
struct Key {
    // Points at a string literal of the tables below, so a Key can be copied along with its table
    // without owning the text.
    const char* name;
    // An entry that leaves this out declares an optional key, which has to be read with find();
    // one with kRequired has to be read with get().
    bool required = false;
};
using Keys = std::vector<Key>;
constexpr bool kRequired = true;

// An object of the document whose keys are taken one by one, each of them declared in the
// reader's tables (the reference is checked against those tables); whatever the document holds
// beyond them is an unknown key. A reader that asks for a key its table does not declare, or
// that leaves a declared key unread, is a fault of the reader (std::logic_error).
class ObjectReader {
public:
    // Keeps a reference to the value, so the document has to outlive the reader. The key table is
    // copied instead, because allow() extends it for this one object.
    ObjectReader(const json& value, std::string pointer, const Keys& keys)
        : mObject(value), mPointer(std::move(pointer)), mKeys(keys) {
        // rejectUnknownKeys asks the iterator for its key, which the library permits for objects
        // only; refusing other types here settles that for the whole life of the reader.
        if (!value.is_object()) {
            wrongType(value, mPointer,
                      mPointer.empty() ? "the document to be an object" : "an object");
        }
    }

    // More keys: a step's kind brings its own.
    void allow(const Keys& keys) { mKeys.insert(mKeys.end(), keys.begin(), keys.end()); }

    // The value of an optional key, or null when it is absent.
    const json* find(const std::string& key) {
        // Marks the key as read even if the document lacks it. That does no harm, since
        // rejectUnknownKeys looks up only the keys the document holds.
        declared(key, false);
        auto it = mObject.find(key);
        // The pointer leads into the document and is valid as long as the document is. A key that
        // holds JSON null is present, so it gives a non-null pointer and is then refused by the
        // reader of its type.
        return it == mObject.end() ? nullptr : &*it;
    }

    // The counterpart of find for a key the table marks as required. A missing key is reported at
    // the pointer it would have had, such as "/timeline/0/do".
    const json& get(const std::string& key) {
        declared(key, true);
        auto it = mObject.find(key);
        if (it == mObject.end()) {
            throw ScenarioError(at(key), "required key is missing");
        }
        return *it;
    }

    // Builds the place for an error message; it neither checks the key against the table nor marks
    // it as read.
    std::string at(const std::string& key) const { return child(mPointer, key); }

    // Belongs after the last find() or get() on the reader. A key of the document that the table
    // lacks is the user's mistake; one that the table has but nobody asked for is the reader's.
    // The second kind shows only with a document that holds the key, because the loop runs over
    // the document and not over the table.
    void rejectUnknownKeys() const {
        for (auto it = mObject.begin(); it != mObject.end(); ++it) {
            const auto key = std::find_if(mKeys.begin(), mKeys.end(),
                                          [&](const Key& k) { return it.key() == k.name; });
            if (key == mKeys.end()) {
                // Put together only when an error is certain. The names come in table order, and
                // for a step they include the keys its kind has added.
                std::string known;
                for (const Key& k : mKeys) {
                    known += (known.empty() ? "" : ", ") + std::string(k.name);
                }
                throw ScenarioError(at(it.key()), "unknown key (expected one of: " + known + ")");
            }
            if (mRead.count(it.key()) == 0) {
                throw std::logic_error("scenario reader left the key " + quoted(it.key()) + " at " +
                                       mPointer + " unread");
            }
        }
    }

private:
    // Throws for a key the table does not hold, and also for get() on an optional key or find() on
    // a required one. It does so whether or not the document holds the key, so the required marks
    // that scenarioSchema gives out agree with what the readers ask for.
    void declared(const std::string& key, bool required) {
        const auto it =
            std::find_if(mKeys.begin(), mKeys.end(), [&](const Key& k) { return key == k.name; });
        if (it == mKeys.end() || it->required != required) {
            throw std::logic_error("scenario reader asked for the " +
                                   std::string(required ? "required" : "optional") + " key " +
                                   quoted(key) + " at " + mPointer + ", which its table " +
                                   (it == mKeys.end() ? "does not declare" : "declares otherwise"));
        }
        mRead.insert(key);
    }

    const json& mObject;
    const std::string mPointer;
    Keys mKeys;
    std::set<std::string> mRead;
};

// An integer in [min, max]: a JSON integer, or a string "0x" followed by hexadecimal digits.
std::uint32_t readNumber(const json& value, const std::string& pointer, std::uint32_t min,
                         std::uint32_t max) {
    // Kept in 64 bits up to the range check, so that a JSON integer such as 4294967296 is reported
    // as out of range instead of being cut down to 0.
    std::uint64_t number = 0;
    if (value.is_number_unsigned()) {
        number = value.get<std::uint64_t>();
    } else if (value.is_number_integer()) {
        // Only negative numbers are stored signed.
        throw ScenarioError(pointer, "value " + value.dump() + " out of range " +
                                         std::to_string(min) + ".." + std::to_string(max));
    } else if (value.is_string()) {
        // At most eight digits after the prefix bound the value at 0xFFFFFFFF, so the conversion
        // below can neither fail nor overflow. "0x1F" gives 31, while "0x" alone, "1F" and the
        // nine digits of "0x123456789" are refused.
        const std::string text = value.get<std::string>();
        const bool hex = text.size() > 2 && text.size() <= 10 && text[0] == '0' &&
                         (text[1] == 'x' || text[1] == 'X') &&
                         text.find_first_not_of("0123456789abcdefABCDEF", 2) == std::string::npos;
        if (!hex) {
            throw ScenarioError(pointer, quoted(text) +
                                             " is not a number (use 0x followed by "
                                             "at most 8 hexadecimal digits)");
        }
        number = std::stoull(text.substr(2), nullptr, 16);
    } else {
        // Numbers written with a fraction or an exponent end up here too: the library holds 5.0 as
        // a floating-point value, not as an integer.
        wrongType(value, pointer, "an integer or a \"0x\" string");
    }
    // The message gives the value in decimal however it was written: "0x13" for a language is
    // reported as 19, out of range 0..18.
    if (number < min || number > max) {
        throw ScenarioError(pointer, "value " + std::to_string(number) + " out of range " +
                                         std::to_string(min) + ".." + std::to_string(max));
    }
    return static_cast<std::uint32_t>(number);
}

// A signed integer in [min, max].
int readSigned(const json& value, const std::string& pointer, int min, int max) {
    // The library answers true for unsigned and signed integers alike. A "0x" string is refused
    // here; readNumber is the reader that takes those.
    if (!value.is_number_integer()) {
        wrongType(value, pointer, "an integer");
    }
    const std::int64_t number = value.get<std::int64_t>();
    if (number < min || number > max) {
        throw ScenarioError(pointer, "value " + value.dump() + " out of range " +
                                         std::to_string(min) + ".." + std::to_string(max));
    }
    return static_cast<int>(number);
}

// Nothing is converted: 0, 1 and the string "true" are all refused.
bool readBool(const json& value, const std::string& pointer) {
    if (!value.is_boolean()) {
        wrongType(value, pointer, "true or false");
    }
    return value.get<bool>();
}

// An empty string passes; a caller that cannot use one has to check for it, as checkRelativePath
// does.
std::string readString(const json& value, const std::string& pointer) {
    if (!value.is_string()) {
        wrongType(value, pointer, "a string");
    }
    return value.get<std::string>();
}

// Hands back the reference it was given, so that a caller can check, name and loop over the array
// without copying it. It is valid as long as the document is.
const json& readArray(const json& value, const std::string& pointer) {
    if (!value.is_array()) {
        wrongType(value, pointer, "an array");
    }
    return value;
}

// An array of bytes; `maxBytes` of them at most.
sim::Bytes readBytes(const json& value, const std::string& pointer,
                     std::size_t maxBytes = std::numeric_limits<std::size_t>::max()) {
    sim::Bytes bytes;
    const json& array = readArray(value, pointer);
    // Tested ahead of the elements, so an overlong array is reported as such even when one of its
    // bytes is wrong as well.
    if (array.size() > maxBytes) {
        throw ScenarioError(pointer, "expected at most " + std::to_string(maxBytes) +
                                         " bytes, found " + std::to_string(array.size()));
    }
    for (std::size_t i = 0; i < array.size(); ++i) {
        // Integers and "0x" strings may be mixed, as in [1, "0xFF"]. Each element has a pointer of
        // its own, so an error names the byte and not just the array.
        bytes.push_back(static_cast<std::uint8_t>(readNumber(array[i], child(pointer, i), 0, 255)));
    }
    return bytes;
}

// One of the names of `table`.
template <typename T>
T readChoice(const json& value, const std::string& pointer,
             const std::vector<std::pair<const char*, T>>& table) {
    // The match is exact, letter case included. The names collected on the way are complete only
    // when nothing matched, which is the one case that uses them.
    const std::string text = readString(value, pointer);
    std::string names;
    for (const auto& [name, choice] : table) {
        if (text == name) {
            return choice;
        }
        names += (names.empty() ? "" : ", ") + std::string(name);
    }
    throw ScenarioError(pointer,
                        "unknown value " + quoted(text) + " (expected one of: " + names + ")");
}

// A boolean step argument: true when the key is absent.
bool readFlag(ObjectReader& step, const char* key) {
    // The table has to declare the key as optional, or find() throws. A step {"do":
    // "versionsAvailable"} with no further argument therefore means available, and only an
    // explicit false turns it off.
    const json* value = step.find(key);
    return value == nullptr || readBool(*value, step.at(key));
}

// Read in both directions: readChoice goes from the scenario's name to the library's value, and
// choiceName goes back to the name for the step line.
const std::vector<std::pair<const char*, ConnectionMode>> kModes = {
    {"Normal", ConnectionMode::Normal},
    {"Service", ConnectionMode::Service},
    {"Download", ConnectionMode::Download}};

// A "connecting" step can report just the statuses listed here; any other name is refused, and the
// message lists these three.
const std::vector<std::pair<const char*, ConnectionStatus>> kStatuses = {
    {"Searching", ConnectionStatus::Searching},
    {"Connecting", ConnectionStatus::Connecting},
    {"Synchronizing", ConnectionStatus::Synchronizing}};

// The inverse of readChoice. The pointer it returns is the table's own literal, so it stays valid
// after the call. "?" stands for a value that the table lacks, which cannot happen to one that
// readChoice took from the same table.
template <typename T>
const char* choiceName(const std::vector<std::pair<const char*, T>>& table, T choice) {
    for (const auto& [name, c] : table) {
        if (c == choice) {
            return name;
        }
    }
    return "?";
}

// A boot-ROM message payload: the byte count, then the text.
sim::Bytes bootromPayload(const std::string& text) {
    // The count is written low byte first, whatever the byte order of the host: "AB" gives 02 00
    // 00 00 41 42. It counts bytes and not characters, so a letter that takes two bytes in UTF-8
    // counts as two.
    const auto count = static_cast<std::uint32_t>(text.size());
    sim::Bytes bytes = {static_cast<std::uint8_t>(count), static_cast<std::uint8_t>(count >> 8),
                        static_cast<std::uint8_t>(count >> 16),
                        static_cast<std::uint8_t>(count >> 24)};
    for (char c : text) {
        bytes.push_back(static_cast<std::uint8_t>(c));
    }
    return bytes;
}

// One line per message the console text yields.
void printClassification(std::ostream& out, const std::string& text) {
    // Text that yields no message prints nothing at all. Submatches stand between the brackets,
    // separated by commas, and the brackets stay empty when there are none; success and failed are
    // two flags, and a message with neither gets no word after the bracket.
    for (const auto& message : zyn::tamsel::sorn::Bootrom::parse(text)) {
        out << "  classified: " << zyn::tamsel::sorn::Bootrom::typeName(message.type) << " [";
        const char* separator = "";
        for (const std::string& submatch : message.submatches) {
            out << separator << submatch;
            separator = ", ";
        }
        out << "]" << (message.success ? " success" : "") << (message.failed ? " failed" : "")
            << std::endl;
    }
}

// Declared ahead because the "setting" step in kStepKinds uses it, while its body stands further
// down with the reader of the settings section, which uses it too.
Setting readSettingKeys(ObjectReader& setting);

// What a step kind's reader returns: the text of the "step" line and the action.
struct StepAction {
    // Complete as soon as the scenario has been read, so it can be printed whether or not the
    // action has run.
    std::string description;
    // Runs after parseScenario has returned, when the document and its readers are gone. A reader
    // therefore has to capture its arguments by value; a captured reference to the step would
    // dangle.
    std::function<void(StepContext&)> perform;
};

// Called from the actions and not from the code that reads them, so parsing a scenario does not
// touch the engine.
sim::Engine& engine() {
    return sim::Engine::instance();
}

const std::vector<std::pair<const char*, sim::StartupRequestKind>> kStartupKinds = {
    {"GenerateEngineLogging", sim::StartupRequestKind::GenerateEngineLogging},
    {"GenerateEngineReports", sim::StartupRequestKind::GenerateEngineReports},
    {"MakeEngineLoggingAvailable", sim::StartupRequestKind::MakeEngineLoggingAvailable},
    {"MakeEngineReportsAvailable", sim::StartupRequestKind::MakeEngineReportsAvailable}};

// A path below ZYNROOT: relative, without "." or ".." parts. `pointer` is where to report it.
std::string checkRelativePath(const std::string& text, const std::string& pointer) {
    // Judges the text alone, without a look at the disk. "log/engine" passes, while "", "/log",
    // "../log" and "log/./x" are refused. The text is returned as it was written, and the step
    // lines show it that way.
    const std::filesystem::path path(text);
    bool plain = !text.empty() && path.is_relative();
    for (const auto& part : path) {
        plain = plain && part != ".." && part != ".";
    }
    if (!plain) {
        throw ScenarioError(pointer,
                            "expected a relative path below ZYNROOT, found " + quoted(text));
    }
    return text;
}

// For a path that is a JSON value. The file names of "engineFiles" are keys, so they go to
// checkRelativePath directly.
std::string readRelativePath(const json& value, const std::string& pointer) {
    return checkRelativePath(readString(value, pointer), pointer);
}

// The run's ZYNROOT (the host sets it for a scenario with "zynroot": "temporary").
std::filesystem::path zynRoot() {
    // Looked up when a step runs and not when it is read, so it gives the value in force at that
    // moment. With the variable unset the result is an empty path, and a directory joined to it
    // stays relative.
    const char* root = std::getenv("ZYNROOT");
    return root != nullptr ? std::filesystem::path(root) : std::filesystem::path();
}

// The regular files below `directory`, relative to it, sorted.
std::string listFiles(const std::filesystem::path& directory) {
    // The error-code form answers false for a directory that does not exist or cannot be examined,
    // where the other form could throw; the step then prints "(missing)" and the run goes on.
    std::error_code ec;
    if (!std::filesystem::is_directory(directory, ec)) {
        return "(missing)";
    }
    // Directory iteration promises no order. The set sorts the names, so that the same files give
    // the same line in each run.
    std::set<std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(directory, ec)) {
        if (entry.is_regular_file()) {
            // A file a/b.txt below the directory is listed as "a/b.txt": lexically_relative strips
            // the directory without asking the disk, and generic_string writes '/' between the
            // parts.
            files.insert(entry.path().lexically_relative(directory).generic_string());
        }
    }
    std::string text;
    for (const std::string& file : files) {
        text += (text.empty() ? "" : ", ") + file;
    }
    // Sets a directory that exists but holds no regular file apart from a missing one. Empty
    // sub-directories do not show up.
    return text.empty() ? "(none)" : text;
}

// The hub the module handed the connector; empty (with a line saying so) when there is none.
std::shared_ptr<pd::IPrinterStatus> hubFor(StepContext& context, const char* what) {
    // Asked of the connector anew for each step, so it reflects what is registered at that moment.
    // The caller holds a shared pointer, which keeps the hub alive for the length of its request.
    std::shared_ptr<pd::IPrinterStatus> hub = ct::printerStatus();
    // Expected with a module that registers no printer-status hub.
    if (!hub) {
        // `what` completes the sentence, so it has to be a verb such as "ask" or "flush".
        context.out << "  no printer-status hub registered: nothing to " << what << std::endl;
    }
    return hub;
}

// A success and a failure completion that record "<name>: success" or "<name>: failure".
std::pair<std::function<void()>, std::function<void()>> outcomeLines(StepContext& context,
                                                                     const std::string& name) {
    // The two closures own a share of the log instead of referring to the context, so they still
    // work if the hub calls them after the step has ended.
    std::shared_ptr<LineLog> log = context.completions;
    return {[log, name] { log->add(name + ": success"); },
            [log, name] { log->add(name + ": failure"); }};
}

// A step that makes one request of the printer-status hub (none registered: the step says so).
StepAction hubRequest(const std::string& description,
                      void (*request)(pd::IPrinterStatus& hub, StepContext& context)) {
    // `request` is a plain function pointer, which a lambda converts to only if it captures
    // nothing. What a request needs has to reach it through the context.
    return {description, [description, request](StepContext& context) {
                // The description also serves as the verb of the line for a missing hub, as in
                // "nothing to getVersions".
                if (auto hub = hubFor(context, description.c_str())) {
                    request(*hub, context);
                }
            }};
}

// The values of the "rule" key, which the entries of the settings section may have. The "setting"
// step has no such key.
const std::vector<std::pair<const char*, sim::SettingRule>> kSettingRules = {
    {"Writable", sim::SettingRule::Writable},
    {"ReadOnly", sim::SettingRule::ReadOnly},
    {"Refuse", sim::SettingRule::Refuse},
    {"Fail", sim::SettingRule::Fail},
    {"Hold", sim::SettingRule::Hold}};

// "reply" is the one answer that may carry bytes; the "replyRule" step refuses them with the other
// two.
const std::vector<std::pair<const char*, sim::ReplyRule::Kind>> kAnswers = {
    {"reply", sim::ReplyRule::Kind::Answer},
    {"fail", sim::ReplyRule::Kind::Fail},
    {"hold", sim::ReplyRule::Kind::Hold}};

// Turns the "of" key into the flag that picks between the two calls on a state listener: true for
// the printer, false for the scanner.
const std::vector<std::pair<const char*, bool>> kStateSources = {{"printer", true},
                                                                 {"scanner", false}};

// Runs `request` on the printer-status hub the module handed to the connector; with no hub the
// step says so and does nothing.
template <typename Request>
void withHub(StepContext& context, Request request) {
    // Takes any callable, lambdas with captures included, and has finished with it when it
    // returns. A request may therefore refer to the caller's variables, as long as it does not
    // pass those references on to the hub.
    if (auto hub = hubFor(context, "ask")) {
        request(*hub);
    }
}

// A step that makes one argument-free request of the hub; its description is its kind.
template <void (pd::IPrinterStatus::*request)()>
StepAction hubRequest(ObjectReader& step) {
    // The method is a template argument, so the lambdas need no capture and each table entry is an
    // instance of its own. readStep has read "do" before; asking for a key twice is allowed, since
    // the record of read keys is a set.
    return {readString(step.get("do"), step.at("do")), [](StepContext& context) {
                withHub(context, [](pd::IPrinterStatus& hub) { (hub.*request)(); });
            }};
}

// A controller service reports that it `what` (started or stopped), through `report`.
StepAction serviceReport(ObjectReader& step, const char* what,
                         int (*report)(const std::string& service)) {
    // One helper serves both kinds: the table entry supplies the word for the step line and the
    // function to call. The number printed is what that function returns.
    const std::string service = readString(step.get("service"), step.at("service"));
    return {std::string("service ") + what + ": " + service,
            [service, report](StepContext& context) {
                context.out << "  observers told: " << report(service) << std::endl;
            }};
}

// A call of the scanner-status hub's ADF control for the step's "client".
StepAction adfStep(ObjectReader& step, const char* name,
                   void (pd::IScannerStatus::*operation)(const std::string&)) {
    // The table entry supplies both the name for the step line and the method. "returned" is
    // printed once the call has come back, so it stands after whatever the call itself prints on
    // the same stream.
    const std::string client = readString(step.get("client"), step.at("client"));
    return {std::string(name) + " " + client, [operation, client](StepContext& context) {
                const std::shared_ptr<pd::IScannerStatus> hub = ct::scannerStatus();
                // Expected with a module that registers no scanner-status hub.
                if (!hub) {
                    context.out << "  no scanner-status hub registered: nothing to ask"
                                << std::endl;
                    return;
                }
                ((*hub).*operation)(client);
                context.out << "  returned" << std::endl;
            }};
}

// The step kinds, by their "do" name, with the keys of their own and the reader that takes them
// ("after" and "do" are taken already) and checks them; adding a kind is adding one entry.
using StepReader = StepAction (*)(ObjectReader& step);
// Name, keys and reader are kept together so that readStep, its message listing the known kinds
// and scenarioSchema all follow from one entry.
struct StepKind {
    const char* name;
    Keys keys;
    // A plain function, as the readers in the table capture nothing: what they know about the step
    // comes from the ObjectReader.
    StepReader reader;
};
// Common to all steps. readStep opens its reader with these two alone and adds the keys of the
// kind once "do" has told which one it is.
const Keys kStepKeys = {{"after", kRequired}, {"do", kRequired}};
// The order here is the order of the names in the message about an unknown kind and of the step
// entries in the schema. Names have to differ, since readStep takes the first match.
const std::vector<StepKind> kStepKinds = {
    {"event",
     {{"subUnit", kRequired}, {"payload"}},
     [](ObjectReader& step) -> StepAction {
         // The whole 32-bit range is allowed. A step without "payload" injects an event with no
         // bytes, which the step line shows as "(none)".
         const std::uint32_t subUnit =
             readNumber(step.get("subUnit"), step.at("subUnit"), 0, 0xFFFFFFFFu);
         const json* payloadValue = step.find("payload");
         const sim::Bytes payload =
             payloadValue ? readBytes(*payloadValue, step.at("payload")) : sim::Bytes{};
         return {"event sub-unit " + hexNumber(subUnit) + ": " + hexBytes(payload),
                 [subUnit, payload](StepContext&) { engine().injectEvent(subUnit, payload); }};
     }},
    {"connected",
     {{"mode", kRequired}},
     [](ObjectReader& step) -> StepAction {
         const ConnectionMode mode = readChoice(step.get("mode"), step.at("mode"), kModes);
         return {std::string("connected ") + choiceName(kModes, mode),
                 [mode](StepContext&) { engine().fireConnected(mode); }};
     }},
    {"connecting",
     {{"status", kRequired}},
     [](ObjectReader& step) -> StepAction {
         const ConnectionStatus status =
             readChoice(step.get("status"), step.at("status"), kStatuses);
         return {std::string("connecting ") + choiceName(kStatuses, status),
                 [status](StepContext&) { engine().fireConnecting(status); }};
     }},
    {"disconnected",
     {},
     [](ObjectReader&) -> StepAction {
         // Takes no arguments, so a step with any key besides "after" and "do" is refused by
         // readStep.
         return {"disconnected", [](StepContext&) { engine().fireDisconnected(); }};
     }},
    {"versionsAvailable",
     {{"available"}},
     [](ObjectReader& step) -> StepAction {
         const bool available = readFlag(step, "available");
         return {std::string("versionsAvailable ") + (available ? "true" : "false"),
                 [available](StepContext&) { engine().fireVersionsAvailable(available); }};
     }},
    {"serviceModeActive",
     {{"active"}},
     [](ObjectReader& step) -> StepAction {
         const bool active = readFlag(step, "active");
         return {std::string("serviceModeActive ") + (active ? "true" : "false"),
                 [active](StepContext&) { engine().fireServiceModeActive(active); }};
     }},
    {"answerPending",
     {{"reply"}},
     [](ObjectReader& step) -> StepAction {
         // Without "reply" the requests are still answered, with no bytes, which is not the same
         // as letting them fail with "failPending". The same bytes go to each pending request,
         // whatever it asked for.
         const json* replyValue = step.find("reply");
         const sim::Bytes reply =
             replyValue ? readBytes(*replyValue, step.at("reply")) : sim::Bytes{};
         return {"answer every pending request: " + hexBytes(reply), [reply](StepContext&) {
                     for (const sim::Request& request : engine().pendingRequests()) {
                         engine().answer(request.seq, reply);
                     }
                 }};
     }},
    {"failPending",
     {},
     [](ObjectReader&) -> StepAction {
         return {"fail every pending request", [](StepContext&) {
                     for (const sim::Request& request : engine().pendingRequests()) {
                         engine().fail(request.seq);
                     }
                 }};
     }},
    {"bootrom",
     {{"text", kRequired}},
     [](ObjectReader& step) -> StepAction {
         const std::string text = readString(step.get("text"), step.at("text"));
         // Prints how the parser classifies the text before it injects the event, so the
         // classification stands in the output ahead of anything the event sets off.
         return {"bootrom " + quoted(text), [text](StepContext& context) {
                     printClassification(context.out, text);
                     // The text travels as an ordinary event of the boot-ROM sub-unit, in the form
                     // bootromPayload gives it: the count first, then the bytes.
                     engine().injectEvent(zyn::tamsel::sorn::Bootrom::kSubUnit,
                                          bootromPayload(text));
                 }};
     }},
    {"controllerLanguage",
     {{"language", kRequired}},
     [](ObjectReader& step) -> StepAction {
         // The bounds are those of "language" in the systemconfig section. Whoever changes one has
         // to change the other, or a language would be accepted in one place and refused in the
         // other.
         const int language =
             static_cast<int>(readNumber(step.get("language"), step.at("language"), 0, 18));
         return {"controllerLanguage " + std::to_string(language), [language](StepContext&) {
                     namespace st = zyn::iface::systemconfig::testing;
                     // Set before the notification, so that a listener that reads the
                     // configuration in its callback finds the new language there.
                     st::setLanguage(zyn::iface::systemconfig::Language(language));
                     st::notifyControllerConfigChanged();
                 }};
     }},
    {"openTonerBottleCover",
     {{"colour", kRequired}},
     [](ObjectReader& step) -> StepAction {
         // The range is checked here, while the scenario is read; the cast to the colour type
         // further down does no checking of its own.
         const int colour =
             static_cast<int>(readNumber(step.get("colour"), step.at("colour"), 0, 3));
         return {"openTonerBottleCover " + std::to_string(colour), [colour](StepContext& context) {
                     const std::shared_ptr<pd::IPrinterStatus> hub = ct::printerStatus();
                     // Expected with a module that registers no printer-status hub.
                     if (!hub) {
                         context.out << "  no printer-status hub registered" << std::endl;
                         return;
                     }
                     // The outcome goes to the context's asyncResult recorder, which
                     // "resetFlipRingCounter" uses as well, so the results of both steps share one
                     // record.
                     hub->openTonerBottleCover(static_cast<zyn::iface::pelki::Cmyk>(colour),
                                               context.asyncResult);
                 }};
     }},
    {"replyRule",
     {{"class", kRequired}, {"id", kRequired}, {"answer", kRequired}, {"reply"}},
     [](ObjectReader& step) -> StepAction {
         // The range check comes ahead of the narrowing cast, so a class or id cannot be cut down:
         // 0x10000 is an error and does not turn into 0.
         const auto messageClass =
             static_cast<std::uint16_t>(readNumber(step.get("class"), step.at("class"), 0, 0xFFFF));
         const auto messageId =
             static_cast<std::uint16_t>(readNumber(step.get("id"), step.at("id"), 0, 0xFFFF));
         sim::ReplyRule rule;
         rule.kind = readChoice(step.get("answer"), step.at("answer"), kAnswers);
         const json* replyValue = step.find("reply");
         if (replyValue != nullptr) {
             // Refused instead of ignored: bytes next to "fail" or "hold" would have no effect,
             // and the scenario would seem to say something it does not.
             if (rule.kind != sim::ReplyRule::Kind::Answer) {
                 throw ScenarioError(step.at("reply"), "a reply belongs to the answer \"reply\"");
             }
             rule.reply = readBytes(*replyValue, step.at("reply"));
         }
         std::string description = "reply rule class " + hexNumber(messageClass) + " id " +
                                   hexNumber(messageId) + ": " + choiceName(kAnswers, rule.kind);
         // An answer without "reply" is described with "(none)" at the end, while the lines of the
         // other two kinds end with the name of the answer.
         if (rule.kind == sim::ReplyRule::Kind::Answer) {
             description += " " + hexBytes(rule.reply);
         }
         return {description, [messageClass, messageId, rule](StepContext&) {
                     engine().setReplyRule(messageClass, messageId, rule);
                 }};
     }},
    {"engineState",
     {{"of", kRequired}, {"state", kRequired}},
     [](ObjectReader& step) -> StepAction {
         const bool printer = readChoice(step.get("of"), step.at("of"), kStateSources);
         const int state =
             static_cast<int>(readNumber(step.get("state"), step.at("state"), 0, 0x7FFFFFFF));
         return {std::string("engine state: ") + (printer ? "printer " : "scanner ") +
                     std::to_string(state),
                 [printer, state](StepContext&) {
                     // Tells each listener the connector lists at that moment. With none
                     // registered, the step has no effect and prints no line about it.
                     for (const auto& listener : ct::engineStateListeners()) {
                         if (printer) {
                             listener->printerStateChanged(state);
                         } else {
                             listener->scannerStateChanged(state);
                         }
                     }
                 }};
     }},
    {"advanceClock",
     {{"ms", kRequired}},
     [](ObjectReader& step) -> StepAction {
         // At most one day in a step, as 86400000 is 24 * 60 * 60 * 1000; a longer wait takes
         // several steps. 0 is accepted.
         const auto milliseconds =
             static_cast<std::uint32_t>(readNumber(step.get("ms"), step.at("ms"), 0, 86400000));
         return {"clock +" + std::to_string(milliseconds) + " ms", [milliseconds](StepContext&) {
                     zyn::iface::timeservice::testing::advance(milliseconds);
                 }};
     }},
    {"resetWasteTonerCounter", {}, hubRequest<&pd::IPrinterStatus::resetWasteTonerCounter>},
    {"resetFlipRingCounter",
     {},
     [](ObjectReader&) -> StepAction {
         // Has a reader of its own because the hub's method takes a completion and a number, which
         // the template for argument-free requests cannot pass.
         return {"resetFlipRingCounter", [](StepContext& context) {
                     withHub(context, [&context](pd::IPrinterStatus& hub) {
                         // The completion gets its own share of the recorder, as it may be called
                         // after the step has ended. The outer lambda may refer to the context,
                         // because withHub runs it before it returns.
                         const auto result = context.asyncResult;
                         hub.resetBXT4FlipRingCounter(
                             [result](bool success) { result->complete(success); }, 0);
                     });
                 }};
     }},
    {"shadingStart", {}, hubRequest<&pd::IPrinterStatus::sendShadingCorrectionStart>},
    {"shadingPrintChart",
     {},
     hubRequest<&pd::IPrinterStatus::sendShadingCorrectionPrintMeasurementChart>},
    {"shadingCommit", {}, hubRequest<&pd::IPrinterStatus::sendShadingCorrectionCommit>},
    {"shadingEnd", {}, hubRequest<&pd::IPrinterStatus::sendShadingCorrectionEnd>},
    {"gotoDownloadMode", {}, hubRequest<&pd::IPrinterStatus::gotoDownloadMode>},
    {"setting",
     {{"address", kRequired}, {"value", kRequired}},
     [](ObjectReader& step) -> StepAction {
         // Reads the same two keys as an entry of the settings section. The table of this step
         // does not declare "rule", so a rule given here is refused as an unknown key.
         const Setting setting = readSettingKeys(step);
         std::string address;
         // Each word brings its own leading blank. Address [1, 2] with value [5] gives "setting
         // 0x1 0x2 = 05".
         for (std::uint16_t word : setting.address) {
             address += " " + hexNumber(word);
         }
         return {"setting" + address + " = " + hexBytes(setting.value),
                 [setting](StepContext&) { engine().setSetting(setting.address, setting.value); }};
     }},
    {"resumeAdfSizeDetection",
     {{"client", kRequired}},
     [](ObjectReader& step) -> StepAction {
         return adfStep(step, "resumeAdfSizeDetection",
                        &pd::IScannerStatus::resumeAdfSizeDetection);
     }},
    {"stopAdfSizeDetection",
     {{"client", kRequired}},
     [](ObjectReader& step) -> StepAction {
         return adfStep(step, "stopAdfSizeDetection", &pd::IScannerStatus::stopAdfSizeDetection);
     }},
    {"initialize",
     {},
     [](ObjectReader&) -> StepAction {
         return {"initialize", [](StepContext& context) {
                     const std::shared_ptr<pd::IPrinterStatus> hub = ct::printerStatus();
                     // Expected with a module that registers no printer-status hub.
                     if (!hub) {
                         context.out << "  no printer-status hub registered: nothing to initialize"
                                     << std::endl;
                         return;
                     }
                     // The "reset" step hands over the same recorder, so what the hub tells it
                     // after either step ends up in one record.
                     hub->initialize(context.initializationClient);
                 }};
     }},
    // Engine logging and reports.
    {"engineFiles",
     {{"answering", kRequired}, {"directory", kRequired}, {"files", kRequired}},
     [](ObjectReader& step) -> StepAction {
         // The step writes no file itself. It hands the engine the directory and the contents,
         // together with the kind of start-up request they belong to.
         const sim::StartupRequestKind kind =
             readChoice(step.get("answering"), step.at("answering"), kStartupKinds);
         const std::string directory =
             readRelativePath(step.get("directory"), step.at("directory"));
         const std::string filesAt = step.at("files");
         // Checked by hand and not through an ObjectReader, because the keys are file names of the
         // scenario's own choice and no table could declare them.
         const json& filesValue = step.get("files");
         if (!filesValue.is_object()) {
             wrongType(filesValue, filesAt, "an object");
         }
         // Errors name the file in their text, not in the pointer, which would carry the key's
         // characters as they are.
         std::map<std::string, std::string> files;
         std::string names;
         for (const auto& [name, content] : filesValue.items()) {
             if (!content.is_string()) {
                 throw ScenarioError(filesAt, "expected a text for " + quoted(name));
             }
             // A name goes through the same check as the directory, so "../x" is refused while
             // "a/b.txt" is allowed. Two spellings of a key are two files; the same key twice has
             // been refused by the parser's check.
             files[checkRelativePath(name, filesAt)] = content.get<std::string>();
             names += (names.empty() ? "" : ", ") + name;
         }
         return {std::string("engine places ") + names + " in " + directory + " before answering " +
                     choiceName(kStartupKinds, kind),
                 [kind, directory, files](StepContext&) {
                     // The root is joined here and not in the reader, because ZYNROOT is looked up
                     // when the step runs. The directory without the root was enough for the step
                     // line.
                     engine().setEngineFiles(kind, {(zynRoot() / directory).string(), files});
                 }};
     }},
    {"answerStartup",
     {{"value"}},
     [](ObjectReader& step) -> StepAction {
         // Without "value" each request is answered with 1. Any 32-bit number can be given, 0
         // included.
         const json* valueJson = step.find("value");
         const std::uint32_t value =
             valueJson ? readNumber(*valueJson, step.at("value"), 0, 0xFFFFFFFFu) : 1;
         return {"answer every start-up request with " + std::to_string(value),
                 [value](StepContext&) {
                     for (const sim::StartupRequest& request : engine().startupRequests()) {
                         // The engine's list holds answered requests as well; skipping them keeps
                         // this step from answering one a second time when it is used repeatedly.
                         if (!request.answered) {
                             engine().answerStartup(request.seq, value);
                         }
                     }
                 }};
     }},
    {"flushEngineLogging",
     {},
     [](ObjectReader&) -> StepAction {
         return {"flushEngineLogging", [](StepContext& context) {
                     if (auto hub = hubFor(context, "flush")) {
                         // Copied out of the context so that the completion owns a share of the
                         // log, as the flush may complete after the step has ended.
                         std::shared_ptr<LineLog> log = context.completions;
                         hub->flushEngineLogging([log] { log->add("flush complete"); });
                     }
                 }};
     }},
    {"generateEngineReports",
     {},
     [](ObjectReader&) -> StepAction {
         return {"generateEngineReports", [](StepContext& context) {
                     if (auto hub = hubFor(context, "ask")) {
                         // Whichever of the two the hub calls adds its line, "engine reports:
                         // success" or "engine reports: failure", to the completion log.
                         auto [success, failure] = outcomeLines(context, "engine reports");
                         hub->generateEngineReports(success, failure);
                     }
                 }};
     }},
    {"generateEngineReports_RequestTransfer",
     {},
     [](ObjectReader&) -> StepAction {
         return {"generateEngineReports_RequestTransfer", [](StepContext& context) {
                     if (auto hub = hubFor(context, "ask")) {
                         // The name differs from the one "generateEngineReports" uses, since both
                         // write to the same log and their lines could not be told apart
                         // otherwise.
                         auto [success, failure] = outcomeLines(context, "report transfer");
                         hub->generateEngineReports_RequestTransfer(success, failure);
                     }
                 }};
     }},
    {"listFiles",
     {{"directory", kRequired}},
     [](ObjectReader& step) -> StepAction {
         const std::string directory =
             readRelativePath(step.get("directory"), step.at("directory"));
         return {"files in " + directory, [directory](StepContext& context) {
                     // Looks at the disk when the step runs, so it shows the files as they are at
                     // this point of the timeline.
                     context.out << "  " << listFiles(zynRoot() / directory) << std::endl;
                 }};
     }},
    {"loggingRequest",
     {},
     [](ObjectReader&) -> StepAction {
         return {"logging service: logging to disk requested", [](StepContext& context) {
                     // Prints a line for each id that comes back. An empty result is taken to mean
                     // that no logging client is registered.
                     const auto requests = zyn::iface::wexi::testing::requestLoggingToDisk();
                     for (const std::uint64_t id : requests) {
                         context.out << "  logging request " << id << std::endl;
                     }
                     if (requests.empty()) {
                         context.out << "  no logging client registered" << std::endl;
                     }
                 }};
     }},
    {"powerAcknowledgement",
     {},
     [](ObjectReader&) -> StepAction {
         return {"power control: acknowledgement requested", [](StepContext& context) {
                     const int told = zyn::iface::Zeti::testing::requestAcknowledgement();
                     context.out << "  listeners told: " << told << std::endl;
                 }};
     }},
    {"engineLogRetrieval",
     {{"enabled"}},
     [](ObjectReader& step) -> StepAction {
         const bool enabled = readFlag(step, "enabled");
         return {std::string("engine log retrieval ") + (enabled ? "enabled" : "disabled"),
                 [enabled](StepContext&) { ct::setEngineLogRetrievalEnabled(enabled); }};
     }},
    {"dfdSetting",
     {{"entry", kRequired}, {"value", kRequired}},
     [](ObjectReader& step) -> StepAction {
         // The entry has to lie in 0..45 and the value has to fit 16 bits. Both are read by
         // readNumber, so "0x" strings work here, which they do not in "deviceSetting".
         const int entry = static_cast<int>(readNumber(step.get("entry"), step.at("entry"), 0, 45));
         const int value =
             static_cast<int>(readNumber(step.get("value"), step.at("value"), 0, 0xFFFF));
         return {
             "remote access: DFD setting " + std::to_string(entry) + " = " + std::to_string(value),
             [entry, value](StepContext& context) {
                 const auto client = ct::dfdSettingsClient();
                 // Expected with a module without DFD settings, or outside connect and
                 // disconnect.
                 if (!client) {
                     context.out << "  no DFD settings client registered" << std::endl;
                     return;
                 }
                 client->set(entry, value);
             }};
     }},
    {"reconnect",
     {},
     [](ObjectReader&) -> StepAction {
         // The outcome of reconnect() is stored in context.failed, inverted: a reconnect that
         // returns false marks the step as failed. No other kind in this table sets that flag.
         return {"reconnect: disconnect and connect again",
                 [](StepContext& context) { context.failed = !context.reconnect(); }};
     }},
    {"reset",
     {},
     [](ObjectReader&) -> StepAction {
         return hubRequest("reset", [](pd::IPrinterStatus& hub, StepContext& context) {
             hub.reset(context.initializationClient);
         });
     }},
    {"getVersions",
     {},
     [](ObjectReader&) -> StepAction {
         return hubRequest("getVersions",
                           [](pd::IPrinterStatus& hub, StepContext&) { hub.getVersions(); });
     }},
    {"setRebootServer",
     {},
     [](ObjectReader&) -> StepAction {
         return hubRequest("setRebootServer", [](pd::IPrinterStatus& hub, StepContext& context) {
             hub.setRebootServer(context.rebootServer);
         });
     }},
    {"rebootEngine",
     {},
     [](ObjectReader&) -> StepAction {
         return hubRequest("rebootEngine",
                           [](pd::IPrinterStatus& hub, StepContext&) { hub.rebootEngine(); });
     }},
    {"shutdownEngine",
     {},
     [](ObjectReader&) -> StepAction {
         return hubRequest("shutdownEngine",
                           [](pd::IPrinterStatus& hub, StepContext&) { hub.shutdownEngine(); });
     }},
    {"forcedShutdown",
     {},
     [](ObjectReader&) -> StepAction {
         // The step line shows the name of the hub's method and not "forcedShutdown", the kind a
         // scenario uses. This matters to whoever looks for the step in the output.
         return hubRequest("nextOrCurrentShutdownIsAForcedShutdown",
                           [](pd::IPrinterStatus& hub, StepContext&) {
                               hub.nextOrCurrentShutdownIsAForcedShutdown();
                           });
     }},
    {"proxyChange",
     {{"use"}, {"user"}, {"password"}},
     [](ObjectReader& step) -> StepAction {
         // With none of its keys the step switches authentication on with an empty user and an
         // empty password, because readFlag takes an absent key as true.
         const bool use = readFlag(step, "use");
         const json* userValue = step.find("user");
         const std::string user = userValue ? readString(*userValue, step.at("user")) : "";
         const json* passwordValue = step.find("password");
         const std::string password =
             passwordValue ? readString(*passwordValue, step.at("password")) : "";
         // The password is a secret: the step line shows only that there is one.
         return {std::string("proxy settings change: authentication ") + (use ? "on" : "off") +
                     ", user " + quoted(user) + ", password " +
                     (password.empty() ? "none" : "*****"),
                 [use, user, password](StepContext&) {
                     namespace tt = zyn::iface::tavi::testing;
                     tt::changeProxySettings(tt::makeProxyConfiguration(use, user, password));
                 }};
     }},
    {"deviceSetting",
     {{"entry", kRequired}, {"value", kRequired}},
     [](ObjectReader& step) -> StepAction {
         // Read by readSigned, so that the value may be negative and use the full range of an int.
         // The price is that neither key takes a "0x" string.
         const int entry = readSigned(step.get("entry"), step.at("entry"), 0, 63);
         const int value =
             readSigned(step.get("value"), step.at("value"), std::numeric_limits<int>::min(),
                        std::numeric_limits<int>::max());
         return {"remote access: device setting " + std::to_string(entry) + " = " +
                     std::to_string(value),
                 [entry, value](StepContext& context) {
                     const auto client = ct::dynamicDeviceSettingsClient();
                     // Expected outside connect and disconnect.
                     if (!client) {
                         context.out << "  no device-settings client registered" << std::endl;
                         return;
                     }
                     client->set(entry, value);
                 }};
     }},
    {"serviceStarted",
     {{"service", kRequired}},
     [](ObjectReader& step) {
         return serviceReport(step, "started", &zyn::iface::tavi::testing::reportServiceStarted);
     }},
    {"serviceStopped",
     {{"service", kRequired}},
     [](ObjectReader& step) {
         return serviceReport(step, "stopped", &zyn::iface::tavi::testing::reportServiceStopped);
     }},
};

// The keys of the scenario's other objects.
const Keys kScenarioKeys = {{"description"}, {"engine"},  {"settings"}, {"systemconfig"},
                            {"clock"},       {"zynroot"}, {"proxy"},    {"controllerServices"},
                            {"timeline"}};
// A key needs an entry in its table and a find() or get() in its reader. With the entry missing
// the reader throws std::logic_error; with the read missing, the first document that holds the key
// does.
const Keys kEngineKeys = {{"productName"}, {"speeds"}, {"autoAnswer"}};
const Keys kSpeedKeys = {{"simplexBW"}, {"duplexBW"}, {"simplexColor"}, {"duplexColor"}};
const Keys kControllerServicesKeys = {{"autoConfirm"}};
// The first two entries have to agree with those of the "setting" step, since readSettingKeys
// reads both objects and asks for these keys as required.
const Keys kSettingObjectKeys = {{"address", kRequired}, {"value", kRequired}, {"rule"}};
const Keys kSystemConfigKeys = {
    {"options"}, {"outputTrays"}, {"memorySize"}, {"traySelection"}, {"language"}};
// Applies to the object form of an option; an option given as a bare string has no keys to check.
const Keys kOptionKeys = {{"name", kRequired}, {"kind"}, {"wasteBins"}, {"consumables"}};
const Keys kOutputTrayKeys = {{"name", kRequired}, {"capacity"}};
const Keys kProxyKeys = {{"ipv4"}, {"ipv6"}, {"port"}};

// The phases a step may follow.
const std::vector<std::pair<const char*, const char*>> kStepPhases = {
    {"connect", "connect"},
    {"prepare called", "prepare called"},
    {"prepare", "prepare"},
    {"stop called", "stop called"}};

// The order of the calls matters: the common keys are read first, "do" selects the kind, the
// kind's keys are added and read, and only then are unknown keys refused. Nothing is performed
// here; the action is only stored.
Step readStep(const json& value, const std::string& pointer, std::size_t index) {
    ObjectReader step(value, pointer, kStepKeys);
    Step result;
    // The position in the timeline, counted from 0. It equals the last part of the pointer, so the
    // step at "/timeline/2" has index 2.
    result.index = index;
    // The table maps each name to itself: readChoice serves to refuse a phase that is not listed,
    // and what is stored is the same text.
    result.after = readChoice(step.get("after"), step.at("after"), kStepPhases);
    const std::string kind = readString(step.get("do"), step.at("do"));
    const auto stepKind = std::find_if(kStepKinds.begin(), kStepKinds.end(),
                                       [&kind](const StepKind& k) { return kind == k.name; });
    if (stepKind == kStepKinds.end()) {
        std::string names;
        for (const StepKind& k : kStepKinds) {
            names += (names.empty() ? "" : ", ") + std::string(k.name);
        }
        throw ScenarioError(step.at("do"), "unknown step kind " + quoted(kind) +
                                               " (expected one of: " + names + ")");
    }
    // Has to come before the kind's reader, because find() and get() throw std::logic_error for a
    // key that has not been declared yet.
    step.allow(stepKind->keys);
    StepAction action = stepKind->reader(step);
    // Possible only now that the kind's keys are both declared and read; any earlier they would
    // count as unknown or as left unread.
    step.rejectUnknownKeys();
    result.kind = kind;
    result.description = std::move(action.description);
    result.perform = std::move(action.perform);
    return result;
}

// The "address" and "value" keys of a setting.
Setting readSettingKeys(ObjectReader& setting) {
    // Does not call rejectUnknownKeys, because its callers are not done: readSetting still has
    // "rule" to read, and readStep makes the check itself once the step's reader has returned.
    Setting result;
    const std::string addressAt = setting.at("address");
    const json& address = readArray(setting.get("address"), addressAt);
    // Tested before any word is read, so an empty address or one with too many words is reported
    // for the array as a whole and does not reach the engine.
    if (address.empty() || address.size() > 4) {
        throw ScenarioError(
            addressAt, "expected 1 to 4 address words, found " + std::to_string(address.size()));
    }
    for (std::size_t i = 0; i < address.size(); ++i) {
        // The words keep the order of the document. An error names the word itself, as in
        // "/settings/0/address/2".
        result.address.push_back(
            static_cast<std::uint16_t>(readNumber(address[i], child(addressAt, i), 0, 0xFFFF)));
    }
    // The engine's settings store takes values of one reply word's size at most.
    result.value = readBytes(setting.get("value"), setting.at("value"), sim::kMaxSettingValueBytes);
    return result;
}

Setting readSetting(const json& value, const std::string& pointer) {
    ObjectReader setting(value, pointer, kSettingObjectKeys);
    Setting result = readSettingKeys(setting);
    // Without the key, the rule stays as Setting initializes it.
    if (const json* rule = setting.find("rule")) {
        result.rule = readChoice(*rule, setting.at("rule"), kSettingRules);
    }
    setting.rejectUnknownKeys();
    return result;
}

// Stores only what the object holds. A key that is left out does not touch the scenario, whose own
// default stays in place.
void readEngine(ObjectReader& engineObject, Scenario& scenario) {
    if (const json* name = engineObject.find("productName")) {
        scenario.productName = readString(*name, engineObject.at("productName"));
    }
    if (const json* speedsValue = engineObject.find("speeds")) {
        ObjectReader speeds(*speedsValue, engineObject.at("speeds"), kSpeedKeys);
        // A speed that is left out is 0, so {"simplexBW": 50} gives SpeedInfo(50, 0, 0, 0).
        // Leaving out "speeds" altogether is different: the scenario then keeps the speeds it
        // started with.
        const auto speed = [&speeds](const char* key) -> int {
            const json* value = speeds.find(key);
            return value ? static_cast<int>(readNumber(*value, speeds.at(key), 0, 0x7FFFFFFF)) : 0;
        };
        // SpeedInfo takes the four numbers by position, both BW speeds first and simplex ahead of
        // duplex; the named variables keep that order in sight.
        const int simplexBW = speed("simplexBW");
        const int duplexBW = speed("duplexBW");
        const int simplexColor = speed("simplexColor");
        const int duplexColor = speed("duplexColor");
        speeds.rejectUnknownKeys();
        scenario.speeds = SpeedInfo(simplexBW, duplexBW, simplexColor, duplexColor);
    }
    if (const json* autoAnswer = engineObject.find("autoAnswer")) {
        scenario.autoAnswer = readBool(*autoAnswer, engineObject.at("autoAnswer"));
    }
    // The caller opened this reader, but the final check is made here. A key that the caller reads
    // only afterwards would be reported as left unread.
    engineObject.rejectUnknownKeys();
}

// An option: its name alone (kind 1, carrying nothing), or an object with its name and, each
// optional, its kind, waste bins and consumables.
zyn::iface::systemconfig::testing::OptionSpec readOption(const json& value,
                                                         const std::string& pointer) {
    zyn::iface::systemconfig::testing::OptionSpec option;
    if (value.is_string()) {
        // The other fields keep what OptionSpec gives them, so "X" and {"name": "X"} describe the
        // same option.
        option.name = value.get<std::string>();
        return option;
    }
    // ObjectReader would refuse a wrong type too, but its message would ask for an object alone;
    // this one names both forms that are accepted.
    if (!value.is_object()) {
        wrongType(value, pointer, "a string or an object");
    }
    ObjectReader reader(value, pointer, kOptionKeys);
    option.name = readString(reader.get("name"), reader.at("name"));
    if (const json* kind = reader.find("kind")) {
        option.kind = static_cast<int>(readNumber(*kind, reader.at("kind"), 0, 0x7FFFFFFF));
    }
    if (const json* bins = reader.find("wasteBins")) {
        const json& array = readArray(*bins, reader.at("wasteBins"));
        for (std::size_t i = 0; i < array.size(); ++i) {
            // The pointer leads to the single entry, as in "/systemconfig/options/0/wasteBins/1".
            option.wasteBins.push_back(readString(array[i], child(reader.at("wasteBins"), i)));
        }
    }
    if (const json* consumables = reader.find("consumables")) {
        const json& array = readArray(*consumables, reader.at("consumables"));
        for (std::size_t i = 0; i < array.size(); ++i) {
            option.consumables.push_back(static_cast<int>(
                readNumber(array[i], child(reader.at("consumables"), i), 0, 0x7FFFFFFF)));
        }
    }
    reader.rejectUnknownKeys();
    return option;
}

// An output tray: its internal name and, optionally, its capacity.
std::pair<std::string, std::optional<int>> readOutputTray(const json& value,
                                                          const std::string& pointer) {
    ObjectReader reader(value, pointer, kOutputTrayKeys);
    std::pair<std::string, std::optional<int>> tray;
    tray.first = readString(reader.get("name"), reader.at("name"));
    // An absent capacity leaves the optional empty, which stays distinct from a capacity of 0 that
    // the scenario states.
    if (const json* capacity = reader.find("capacity")) {
        tray.second = static_cast<int>(readNumber(*capacity, reader.at("capacity"), 0, 0x7FFFFFFF));
    }
    reader.rejectUnknownKeys();
    return tray;
}

// All keys are optional, so an empty object is valid and gives a SystemConfig as it is
// initialized. Options and trays keep the order of the document.
SystemConfig readSystemConfig(const json& value, const std::string& pointer) {
    ObjectReader section(value, pointer, kSystemConfigKeys);
    SystemConfig result;
    if (const json* options = section.find("options")) {
        const std::string optionsAt = section.at("options");
        const json& array = readArray(*options, optionsAt);
        for (std::size_t i = 0; i < array.size(); ++i) {
            result.options.push_back(readOption(array[i], child(optionsAt, i)));
        }
    }
    if (const json* trays = section.find("outputTrays")) {
        const std::string traysAt = section.at("outputTrays");
        const json& array = readArray(*trays, traysAt);
        for (std::size_t i = 0; i < array.size(); ++i) {
            result.outputTrays.push_back(readOutputTray(array[i], child(traysAt, i)));
        }
    }
    if (const json* memorySize = section.find("memorySize")) {
        result.memorySize =
            static_cast<int>(readNumber(*memorySize, section.at("memorySize"), 0, 0x7FFFFFFF));
    }
    if (const json* traySelection = section.find("traySelection")) {
        result.traySelection = static_cast<int>(
            readNumber(*traySelection, section.at("traySelection"), 0, 0x7FFFFFFF));
    }
    if (const json* language = section.find("language")) {
        result.language = static_cast<int>(readNumber(*language, section.at("language"), 0, 18));
    }
    section.rejectUnknownKeys();
    return result;
}

// The two addresses are kept as text, and the port has to fit 16 bits. Keys left out keep the
// values ProxySnapshot starts with.
ProxySnapshot readProxy(const json& value, const std::string& pointer) {
    ObjectReader section(value, pointer, kProxyKeys);
    ProxySnapshot result;
    if (const json* ipv4 = section.find("ipv4")) {
        result.ipv4 = readString(*ipv4, section.at("ipv4"));
    }
    if (const json* ipv6 = section.find("ipv6")) {
        result.ipv6 = readString(*ipv6, section.at("ipv6"));
    }
    if (const json* port = section.find("port")) {
        result.port = static_cast<std::uint16_t>(readNumber(*port, section.at("port"), 0, 0xFFFF));
    }
    section.rejectUnknownKeys();
    return result;
}

// Closes a file descriptor on every way out.
class FileDescriptor {
public:
    // Takes over the result of open before it has been checked: a negative number is simply held,
    // and the destructor leaves it alone.
    explicit FileDescriptor(int fd) : mFd(fd) {}
    ~FileDescriptor() {
        if (mFd >= 0) {
            ::close(mFd);
        }
    }
    // A copy would close the same number twice, and by the second time it could belong to a file
    // opened in between.
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return mFd; }

private:
    int mFd;
};

// Reads errno, so it has to be called straight after the call that failed, before another library
// call can change the number.
std::string systemError(const char* what) {
    return std::string(what) + ": " + std::strerror(errno);
}

// "YYYY-MM-DD hh:mm:ss", or "fails".
ClockSetting readClock(const json& value, const std::string& pointer) {
    const std::string text = readString(value, pointer);
    ClockSetting clock;
    // Not a time but a setting of its own: the date and time fields stay as ClockSetting
    // initializes them.
    if (text == "fails") {
        clock.fails = true;
        return clock;
    }
    // Receives a character that follows the seconds. Trailing text makes sscanf store seven fields
    // instead of six, and the comparison below refuses it.
    char end = 0;
    const int fields =
        std::sscanf(text.c_str(), "%4d-%2d-%2d %2d:%2d:%2d%c", &clock.year, &clock.month,
                    &clock.day, &clock.hour, &clock.minute, &clock.second, &end);
    // sscanf also accepts shortened numbers: "2024-1-5 1:2:3" fills six fields. The full form has
    // 19 characters, so the length test refuses the short one with its 14.
    if (fields != 6 || text.size() != 19 || clock.month < 1 || clock.month > 12 || clock.day < 1 ||
        clock.day > 31 || clock.hour > 23 || clock.minute > 59 || clock.second > 59) {
        throw ScenarioError(
            pointer, quoted(text) + " is not a local time \"YYYY-MM-DD hh:mm:ss\" or \"fails\"");
    }
    return clock;
}

}  // namespace

// Lists the fixed objects first and then one entry for each step kind, named like "step event".
// Such an entry holds only the keys of the kind itself; "after" and "do" stand once, under
// "timeline[]".
std::vector<ObjectSchema> scenarioSchema() {
    const auto schema = [](const std::string& object, const Keys& keys) {
        ObjectSchema result{object, {}};
        for (const Key& key : keys) {
            result.keys.push_back({key.name, key.required});
        }
        return result;
    };
    std::vector<ObjectSchema> objects = {
        schema("scenario", kScenarioKeys),
        schema("engine", kEngineKeys),
        schema("engine.speeds", kSpeedKeys),
        schema("settings[]", kSettingObjectKeys),
        schema("systemconfig", kSystemConfigKeys),
        schema("systemconfig.options[]", kOptionKeys),
        schema("systemconfig.outputTrays[]", kOutputTrayKeys),
        schema("proxy", kProxyKeys),
        schema("controllerServices", kControllerServicesKeys),
        schema("timeline[]", kStepKeys),
    };
    for (const StepKind& kind : kStepKinds) {
        objects.push_back(schema(std::string("step ") + kind.name, kind.keys));
    }
    return objects;
}

// A failure to open, examine or read the file becomes a ScenarioError with an empty pointer, as
// there is no document yet in which to name a place.
std::string readScenarioFile(const std::string& path) {
    // Opening does not wait for a writer (a FIFO); nothing but a regular file is read.
    const FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (fd.get() < 0) {
        throw ScenarioError("", systemError("cannot read the file"));
    }
    // Asks about the open descriptor and not the path, so type and size belong to the very file
    // that is read, even if the path is replaced meanwhile.
    struct stat status {};
    if (::fstat(fd.get(), &status) != 0) {
        throw ScenarioError("", systemError("cannot read the file"));
    }
    // Turns away directories, devices and the FIFO that O_NONBLOCK let the call open without
    // waiting. For these st_size would not tell how much there is to read.
    if (!S_ISREG(status.st_mode)) {
        throw ScenarioError("", "cannot read the file: not a regular file");
    }
    // Made once because it is thrown in two places: at the first look at the size and while
    // reading.
    const ScenarioError tooLarge(
        "",
        "the file is larger than " + std::to_string(kMaxScenarioBytes) + " bytes, the most read");
    // Spares reading a file that is plainly too large. One of exactly kMaxScenarioBytes is still
    // accepted.
    if (static_cast<std::uint64_t>(status.st_size) > kMaxScenarioBytes) {
        throw tooLarge;
    }
    // The file may grow meanwhile: one byte past the limit is enough to tell.
    std::string text;
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0) {
            // A signal that arrives before any data makes read return early; that is no failure,
            // so the read is repeated.
            if (errno == EINTR) {
                continue;
            }
            throw ScenarioError("", systemError("cannot read the file"));
        }
        if (n == 0) {
            break;
        }
        text.append(buffer, static_cast<std::size_t>(n));
        // Tested after each chunk, so the text can exceed the limit by one buffer, 64 KiB, at the
        // most before reading stops, however fast the file grows.
        if (text.size() > kMaxScenarioBytes) {
            throw tooLarge;
        }
    }
    return text;
}

namespace {

// Where the parser is: the containers open around it, each with the child it is in. Used to
// refuse a key an object holds twice, which JSON would keep silently (the last one wins).
class DuplicateKeyCheck {
public:
    // The parser calls this for its events in document order, and the state in mLevels carries
    // over from one call to the next. The depth argument goes unused, since the stack holds the
    // nesting. The result is true throughout, so no value is dropped from the document.
    bool operator()(int, json::parse_event_t event, const json& parsed) {
        switch (event) {
            case json::parse_event_t::object_start:
            case json::parse_event_t::array_start:
                // The new level starts with no keys and index 0. The level below it on the stack
                // keeps the key or index that leads here, which pointerTo needs later.
                mLevels.push_back({event == json::parse_event_t::object_start, {}, {}, 0});
                break;
            case json::parse_event_t::object_end:
            case json::parse_event_t::array_end:
                // The container that ends was itself a child. Once it is off the stack, childDone
                // moves its parent on; with the two calls swapped, the count would go to the
                // container that is being closed.
                mLevels.pop_back();
                childDone();
                break;
            case json::parse_event_t::key: {
                Level& level = mLevels.back();
                const std::string key = parsed.get<std::string>();
                // insert reports whether the key was new. For {"a": 1, "a": 2} the second "a" is
                // refused with the pointer "/a", as soon as the key is met and before its value is
                // read.
                if (!level.keys.insert(key).second) {
                    throw ScenarioError(pointerTo(key),
                                        "duplicate key " + quoted(key) + " (each key once)");
                }
                // Kept for the pointers of whatever is nested in this key's value.
                level.key = key;
                break;
            }
            case json::parse_event_t::value:
                childDone();
                break;
        }
        return true;
    }

private:
    // push_back above fills a level by position, so the order of the fields may not change without
    // it.
    struct Level {
        // Tells which of the two, key or index, is in use for this level: the key when true, the
        // index when false.
        bool object;
        std::set<std::string> keys;  // an object's keys so far
        std::string key;             // an object's current key
        std::size_t index;           // an array's current element
    };

    // Counts in arrays only, as an object knows its child by key. In [5, {"a": 1, "a": 2}] the 5
    // raises the index to 1, so the duplicate is reported at "/1/a". The stack is empty after the
    // outermost value, hence the first test.
    void childDone() {
        if (!mLevels.empty() && !mLevels.back().object) {
            ++mLevels.back().index;
        }
    }

    // The pointer of `key` in the innermost object.
    std::string pointerTo(const std::string& key) const {
        std::string pointer;
        // Stops short of the innermost level, whose part of the pointer is the key passed in. The
        // key recorded there is still the previous one when the duplicate is found.
        for (std::size_t i = 0; i + 1 < mLevels.size(); ++i) {
            pointer = mLevels[i].object ? child(pointer, mLevels[i].key)
                                        : child(pointer, mLevels[i].index);
        }
        return child(pointer, key);
    }

    // The outermost container comes first and the one being read is last.
    std::vector<Level> mLevels;
};

}  // namespace

// Reads and checks the whole document and performs none of its steps, so an error anywhere in it
// is found before the scenario has had an effect. The first error ends the reading.
Scenario parseScenario(const std::string& text) {
    json document;
    try {
        // The handlers translate the library's exceptions, so that bad syntax reaches the caller
        // as a ScenarioError too. One thrown by the duplicate check matches neither handler and
        // passes through with its pointer.
        document = json::parse(text, DuplicateKeyCheck());
    } catch (const json::parse_error& e) {
        // The exception's text names the line and column as well.
        throw ScenarioError(
            "", "JSON syntax error at byte " + std::to_string(e.byte) + ": " + e.what());
    } catch (const json::out_of_range& e) {
        // A number too large for a double, such as 1e400, names itself in the text.
        throw ScenarioError("", std::string("JSON number out of range: ") + e.what());
    }

    // Everything stored here has to be a copy, because `document` is local and ends with this call
    // while the scenario and its step closures live on.
    Scenario scenario;
    ObjectReader top(document, "", kScenarioKeys);
    if (const json* description = top.find("description")) {
        scenario.description = readString(*description, top.at("description"));
    }
    if (const json* engineValue = top.find("engine")) {
        ObjectReader engineObject(*engineValue, top.at("engine"), kEngineKeys);
        readEngine(engineObject, scenario);
    }
    if (const json* services = top.find("controllerServices")) {
        ObjectReader section(*services, top.at("controllerServices"), kControllerServicesKeys);
        if (const json* autoConfirm = section.find("autoConfirm")) {
            scenario.serviceAutoConfirm = readBool(*autoConfirm, section.at("autoConfirm"));
        }
        section.rejectUnknownKeys();
    }
    if (const json* settings = top.find("settings")) {
        const json& array = readArray(*settings, top.at("settings"));
        for (std::size_t i = 0; i < array.size(); ++i) {
            scenario.settings.push_back(readSetting(array[i], child(top.at("settings"), i)));
        }
    }
    if (const json* systemConfig = top.find("systemconfig")) {
        scenario.systemConfig = readSystemConfig(*systemConfig, top.at("systemconfig"));
    }
    if (const json* clock = top.find("clock")) {
        scenario.clock = readClock(*clock, top.at("clock"));
    }
    if (const json* zynroot = top.find("zynroot")) {
        const std::string at = top.at("zynroot");
        // The key accepts this one word. No directory is made here; the scenario just carries the
        // flag for the host.
        if (readString(*zynroot, at) != "temporary") {
            throw ScenarioError(at, "expected \"temporary\"");
        }
        scenario.temporaryZynRoot = true;
    }
    if (const json* proxy = top.find("proxy")) {
        scenario.proxy = readProxy(*proxy, top.at("proxy"));
    }
    if (const json* timeline = top.find("timeline")) {
        const json& array = readArray(*timeline, top.at("timeline"));
        for (std::size_t i = 0; i < array.size(); ++i) {
            scenario.timeline.push_back(readStep(array[i], child(top.at("timeline"), i), i));
        }
    }
    // Belongs at the end: a section counts as read only after its find() above has run, so an
    // earlier call would blame this function for leaving it unread.
    top.rejectUnknownKeys();
    return scenario;
}

}  // namespace sornhost
