// Turns a text file into a C++ source that defines it as a constant:
//   pv_embedtext INPUT OUTPUT.cpp NAMESPACE::NAME
// The output defines `extern const std::string_view NAME` inside NAMESPACE.
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>

int main(int argc, char** argv) {
    if (argc != 4) {
        std::cerr << "usage: pv_embedtext INPUT OUTPUT.cpp NAMESPACE::NAME\n";
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) {
        std::cerr << "pv_embedtext: cannot read " << argv[1] << "\n";
        return 1;
    }
    std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string full = argv[3];
    auto sep = full.rfind("::");
    std::string ns = sep == std::string::npos ? "" : full.substr(0, sep);
    std::string name = sep == std::string::npos ? full : full.substr(sep + 2);

    std::ostringstream out;
    out << "// Generated from " << argv[1] << "; do not edit.\n#include <string_view>\n";
    if (!ns.empty()) out << "namespace " << ns << " {\n";
    out << "static const char kData[] = {";
    for (size_t i = 0; i < data.size(); ++i) {
        if (i % 24 == 0) out << "\n";
        out << static_cast<int>(static_cast<signed char>(data[i])) << ",";
    }
    out << "0};\nextern const std::string_view " << name << ";\nconst std::string_view " << name
        << "(kData, " << data.size() << ");\n";
    if (!ns.empty()) out << "}\n";
    std::ofstream o(argv[2], std::ios::binary);
    o << out.str();
    return o ? 0 : 1;
}
