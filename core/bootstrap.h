// The bootstrap file: a key-to-value table naming the configuration
// directory, every configuration file, the fitted devices and the instrument
// model. Read once at start-up; read-only afterwards.
#pragma once

#include <map>
#include <string>

class Bootstrap {
public:
    // Prints the opening line and reads the file. A file that cannot be
    // opened is reported on standard error and throws vrel::ShutDown with a
    // failure status.
    explicit Bootstrap(std::string path);
    Bootstrap(const Bootstrap&) = delete;
    Bootstrap& operator=(const Bootstrap&) = delete;

    // The value of a key, looked up in upper case; empty when absent.
    std::string get(std::string key) const;
    // 1 or 2 for a NUM_LASERS value of exactly "1" or "2"; otherwise a
    // message on standard error and 0.
    int getNumLasers() const;

    // True when the switch key's value is exactly "Y" or "y".
    bool isOn(const std::string& key) const;
    const std::string& path() const { return path_; }
    const std::map<std::string, std::string>& table() const { return table_; }

    // Reads a bootstrap file without printing: false when it cannot be
    // opened (used by tests).
    static bool readFile(const std::string& path, std::map<std::string, std::string>& table);

private:
    void readData_(std::istream& in);
    static void readLines_(std::istream& in, std::map<std::string, std::string>& table);

    std::string path_;
    std::map<std::string, std::string> table_;
};
