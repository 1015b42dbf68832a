// The reference docs/scenarios.md against the scenario reader's own tables and the host's
// options, and the README's list of the bundled scenarios against their descriptions: neither
// may drift from what the host reads.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "host_runner.h"
#include "scenario.h"

namespace host_test {
namespace {

namespace fs = std::filesystem;

const fs::path kReference = fs::path(PROJECT_DIR) / "docs" / "scenarios.md";
const fs::path kReadme = fs::path(PROJECT_DIR) / "README.md";

// The reference's "### " sections by heading, each with its lines up to the next heading.
std::map<std::string, std::vector<std::string>> sections() {
    std::map<std::string, std::vector<std::string>> found;
    std::vector<std::string>* current = nullptr;
    for (const std::string& line : lines(readFile(kReference))) {
        if (line.rfind("## ", 0) == 0) {
            current = nullptr;
        } else if (line.rfind("### ", 0) == 0) {
            current = &found[line.substr(4)];
        } else if (current != nullptr) {
            current->push_back(line);
        }
    }
    return found;
}

// The heading the reference gives an object or a step kind of the reader's schema.
std::string headingOf(const sornhost::ObjectSchema& object) {
    const std::string step = "step ";
    return object.object.rfind(step, 0) == 0 ? step + "`" + object.object.substr(step.size()) + "`"
                                             : "`" + object.object + "`";
}

// The section's examples: its lines indented as code that hold a JSON object.
std::vector<std::string> examples(const std::vector<std::string>& section) {
    std::vector<std::string> found;
    for (const std::string& line : section) {
        if (line.rfind("    {", 0) == 0) {
            found.push_back(line.substr(4));
        }
    }
    return found;
}

std::string joined(const std::vector<std::string>& section) {
    std::string text;
    for (const std::string& line : section) {
        text += line + "\n";
    }
    return text;
}

TEST(HostReferenceTest, EveryObjectAndStepKindWithEachKeyAndAnExampleThatReads) {
    const auto reference = sections();
    std::set<std::string> headings;
    for (const sornhost::ObjectSchema& object : sornhost::scenarioSchema()) {
        const std::string heading = headingOf(object);
        headings.insert(heading);
        SCOPED_TRACE(heading);
        const auto section = reference.find(heading);
        if (section == reference.end()) {
            ADD_FAILURE() << "no section \"### " << heading << "\" in " << kReference.string();
            continue;
        }
        const std::string text = joined(section->second);
        const std::vector<std::string> lines = examples(section->second);
        EXPECT_FALSE(lines.empty()) << "no example";
        std::string used;
        for (const std::string& example : lines) {
            SCOPED_TRACE(example);
            const bool step = object.object.rfind("step ", 0) == 0;
            const std::string document = step ? R"({"timeline": [)" + example + "]}" : example;
            try {
                sornhost::parseScenario(document);
            } catch (const sornhost::ScenarioError& e) {
                ADD_FAILURE() << "the example does not read: " << e.pointer() << ": " << e.what();
            }
            if (step) {
                const std::string kind = object.object.substr(5);
                EXPECT_NE(example.find(R"("do": ")" + kind + "\""), std::string::npos);
            }
            used += example;
        }
        for (const sornhost::SchemaKey& key : object.keys) {
            if (key.name == "after" || key.name == "do") {
                continue;  // every step's, described once under timeline[]
            }
            EXPECT_NE(text.find("`" + key.name + "`"), std::string::npos)
                << "key " << key.name << " not described";
            EXPECT_NE(used.find("\"" + key.name + "\":"), std::string::npos)
                << "key " << key.name << " in no example";
        }
    }
    // Nothing described that the reader does not know.
    for (const auto& [heading, lines] : reference) {
        const bool schemaHeading = heading.front() == '`' || heading.rfind("step `", 0) == 0;
        if (schemaHeading) {
            EXPECT_EQ(headings.count(heading), 1u) << "### " << heading << " is no reader's";
        }
    }
}

// Every option --help lists is described in the reference.
TEST(HostReferenceTest, EveryOptionOfTheHelp) {
    const TemporaryFolder folder;
    const HostRun help = runHost({"--help"}, "", folder.path());
    ASSERT_EQ(help.exitCode(), 0);
    const std::string reference = readFile(kReference);
    const std::regex option(R"(^  (--[a-z-]+))");
    int options = 0;
    for (const std::string& line : lines(help.out)) {
        std::smatch match;
        if (std::regex_search(line, match, option)) {
            ++options;
            EXPECT_NE(reference.find("`" + match[1].str() + "`"), std::string::npos) << match[1];
        }
    }
    EXPECT_GT(options, 0) << help.out;
}

// Text with every run of white space as one space, so that wrapped lines compare.
std::string flattened(const std::string& text) {
    return std::regex_replace(text, std::regex(R"(\s+)"), " ");
}

// Every bundled scenario says what it shows, and the README lists it with that description.
TEST(HostReferenceTest, ReadmeListsEveryBundledScenarioWithItsDescription) {
    const std::string readme = flattened(readFile(kReadme));
    int scenarios = 0;
    for (const auto& entry : fs::directory_iterator(SCENARIO_DIR)) {
        if (entry.path().extension() != ".json") {
            continue;
        }
        ++scenarios;
        const std::string name = entry.path().filename().string();
        SCOPED_TRACE(name);
        const nlohmann::json document = nlohmann::json::parse(readFile(entry.path()));
        ASSERT_TRUE(document.contains("description")) << "no description";
        const std::string description = document["description"].get<std::string>();
        EXPECT_FALSE(description.empty());
        EXPECT_NE(readme.find("- `" + name + "`: " + flattened(description)), std::string::npos)
            << "README.md does not list it as \"- `" << name << "`: <its description>\"";
    }
    EXPECT_GT(scenarios, 0);
}

}  // namespace
}  // namespace host_test
