// The scenario groups of the driver. Each group runs in a process of its
// own (the store's connections and the product log are process-wide) and
// answers the rows it measured.
#ifndef VEX_BENCH_SCENARIOS_H
#define VEX_BENCH_SCENARIOS_H

#include <string>
#include <vector>

#include "harness.h"

namespace bench {

// scratch is an empty directory of the group's own.
using GroupFn = void (*)(const Options& options, const std::string& scratch, std::vector<Row>* rows);

void ProcessFileGroup(const Options& options, const std::string& scratch, std::vector<Row>* rows);
void InstallGroup(const Options& options, const std::string& scratch, std::vector<Row>* rows);
void PathQueryGroup(const Options& options, const std::string& scratch, std::vector<Row>* rows);
void TaggingGroup(const Options& options, const std::string& scratch, std::vector<Row>* rows);
void LogGroup(const Options& options, const std::string& scratch, std::vector<Row>* rows);
void WrapperGroup(const Options& options, const std::string& scratch, std::vector<Row>* rows);
void ContentionGroup(const Options& options, const std::string& scratch, std::vector<Row>* rows);
void StoreGrowthGroup(const Options& options, const std::string& scratch, std::vector<Row>* rows);
void InstalledGroup(const Options& options, const std::string& scratch, std::vector<Row>* rows);

// Work run in a fresh program (`vex_bench --child NAME ARGS...`), so that a
// peak memory or a system-call count belongs to that work alone.
using ChildFn = int (*)(const Options& options, const std::vector<std::string>& args);

// process-file ours|floor ROOT KEYS: one call on the directories below ROOT.
int ProcessFileChild(const Options& options, const std::vector<std::string>& args);
// install|uninstall|cycle ours|floor ROOT: one install or uninstall of the
// bench product, or (cycle) a second install and uninstall after a first.
int InstallChild(const Options& options, const std::vector<std::string>& args);

}  // namespace bench

#endif  // VEX_BENCH_SCENARIOS_H
