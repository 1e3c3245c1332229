// An owner of the walk that records what it is told, for tests that assert
// on the exact lines logged and the decisions made.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "repair/Repair.h"

class RecordingOwner final : public IRepairOwner {
public:
    void AppendLog(const CString& path) override {
        lines.push_back(path.str());
        if (onLog) onLog(path.str());
    }
    void Refresh() override { ++refreshes; }
    void OnFileDecided(const FileRepairResult& r) override {
        decisions.push_back(r.decision);
        decided[r.path.str()] = r.decision;
    }
    void OnFolder(const CString& folder) override {
        if (onFolder) onFolder(folder.str());
    }
    bool StopRequested() override { return stopAfter >= 0 && static_cast<int>(decisions.size()) >= stopAfter; }

    std::vector<std::string> lines;
    int refreshes = 0;
    std::vector<FileDecision> decisions;         // in the walk's order
    std::map<std::string, FileDecision> decided;  // by path
    std::function<void(const std::string&)> onFolder, onLog;
    int stopAfter = -1;  // files decided before the owner asks to stop; -1 never
};
