// Named valves on the digital output lines of the acquisition board.
//
// Each valve of the valve interface file has one line: 0 to 7 are bits 0 to 7
// of digital port 0, 8 to 15 bits 0 to 7 of port 1. The level last set is
// remembered, and a line is written only when its valve's level changes and
// the instrument acquires from the board.
#pragma once

#include <map>
#include <string>

struct VRELDAQType;

class valveInterface {
public:
    static constexpr int kLines = 16;

    // Reads dir + "/" + fileName (one valve per line: name, line number).
    valveInterface(VRELDAQType* pS, std::string dir, std::string fileName);

    // Sets a valve's level. A valve the file did not list is reported and
    // left alone: it has no line to drive.
    void openValve(const std::string& name, bool high);
    // Enters a valve (name as given) on a line, at level low; nothing is written.
    void assignValve(const std::string& name, int line);

    bool hasValve(const std::string& name) const { return valveLines.count(name) != 0; }
    // The valve's line, -1 for a valve that is not listed.
    int getLine(const std::string& name) const;
    // The level last set; false for a valve that is not listed.
    bool getLevel(const std::string& name) const;
    const std::string& path() const { return path_; }

private:
    void readData_();

    VRELDAQType* pS;
    std::map<std::string, int> valveLines;
    std::map<std::string, bool> valveLevels;
    std::string dir;
    std::string fileName;
    std::string path_;
};
