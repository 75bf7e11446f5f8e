#include "output.h"

#include <iostream>

#include "commands.h"

namespace vexctl {

void Context::Say(const std::string& line) const {
    if (!json() && !quiet()) std::cout << line << std::endl;
}

void Context::Detail(const std::string& line) const {
    if (!json() && verbose()) std::cout << line << std::endl;
}

void Context::Error(const std::string& text) {
    if (mFirstError.empty()) mFirstError = text;
    std::cerr << "vexctl: " << text << std::endl;
}

void Context::Hint(const std::string& text) const { std::cerr << "  " << text << std::endl; }

int Context::Finish(int exitCode, nlohmann::json result) {
    if (!json()) return exitCode;
    // A null or other non-object result is replaced first, since setting a string key on an array
    // or a number would throw.
    if (!result.is_object()) result = nlohmann::json::object();
    result["exitCode"] = exitCode;
    result["error"] = TextOrNull(!mFirstError.empty(), mFirstError);
    PrintJson(result);
    return exitCode;
}

void PrintJson(const nlohmann::json& value) {
    std::cout << value.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) << std::endl;
}

nlohmann::json TextOrNull(bool present, const std::string& text) {
    return present ? nlohmann::json(text) : nlohmann::json(nullptr);
}

std::string Joined(const std::vector<std::string>& names) {
    std::string text;
    for (const std::string& name : names) text += (text.empty() ? "" : ", ") + name;
    return text;
}

nlohmann::json TextOrNull(const std::string* text) {
    return text != nullptr ? nlohmann::json(*text) : nlohmann::json(nullptr);
}

bool CallLog::Report(const std::string& call, StatusFamily family, int status) {
    mCalls.push_back({{"call", call}, {"status", status}, {"statusName", StatusName(family, status)}});
    std::string line = DescribeStatus(call, family, status);
    mContext.Say(line);
    // Say is silent with --json and -q, so a failure is repeated through Error, which prints
    // regardless.
    if (status != 0) {
        std::string advice = StatusAdvice(family, status, mPaths);
        mContext.Error(advice.empty() ? line : line + ": " + advice);
    }
    return status == 0;
}

int ExitCodeFor(int status) { return status == 0 ? kExitOk : kExitStatus; }

}  // namespace vexctl
