#include "core/bootstrap.h"

#include <cstdlib>
#include <fstream>
#include <iostream>

#include "core/keywordfile.h"
#include "core/shutdown.h"

Bootstrap::Bootstrap(std::string path) : path_(std::move(path)) {
    std::cout << "Bootstrap Vrel with " << path_ << std::endl;
    std::ifstream in;
    if (!vrel::openTextFile(in, path_)) {
        std::cerr << "Cannot open " << path_ << " to initiate code. " << " SHUTTING DOWN" << std::endl;
        throw vrel::ShutDown(EXIT_FAILURE);
    }
    readData_(in);
}

void Bootstrap::readData_(std::istream& in) { readLines_(in, table_); }

bool Bootstrap::readFile(const std::string& path, std::map<std::string, std::string>& table) {
    std::ifstream in;
    if (!vrel::openTextFile(in, path)) return false;
    readLines_(in, table);
    return true;
}

void Bootstrap::readLines_(std::istream& in, std::map<std::string, std::string>& table) {
    // Only the first two words count: the rest of a line is free comment.
    vrel::readKeywordLines(in, [&](const vrel::KeywordLine& line) {
        if (line.words.size() < 2) {
            // A key without a value is refused: it would otherwise stand for
            // whatever the file said before, which nobody wrote on this line.
            std::cerr << "Bootstrap key " << line.words[0] << " has no value; ignored." << std::endl;
            return;
        }
        table[line.key] = line.words[1];
    });
}

std::string Bootstrap::get(std::string key) const {
    auto it = table_.find(vrel::upperCase(std::move(key)));
    return it == table_.end() ? std::string() : it->second;
}

int Bootstrap::getNumLasers() const {
    const std::string n = get("NUM_LASERS");
    if (n == "1") return 1;
    if (n == "2") return 2;
    std::cerr << "Number of laser not defined." << std::endl;
    return 0;
}

bool Bootstrap::isOn(const std::string& key) const {
    const std::string v = get(key);
    return v == "Y" || v == "y";
}
