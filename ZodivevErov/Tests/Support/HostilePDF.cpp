#include "Support/HostilePDF.hpp"

#include <cstdio>

namespace TestSupport::HostilePDF {

using ZodivevErov::Bytes;

namespace {

std::string entryLine(std::int64_t offset)
{
    char line[21];
    std::snprintf(line, sizeof line, "%010lld 00000 n \n", static_cast<long long>(offset));
    return line;
}

} // namespace

Bytes rawFile(const std::vector<std::pair<std::int64_t, std::string>>& objects,
              const std::string& tail)
{
    std::string file = "%PDF-1.7\n";
    std::string table;
    std::int64_t size = 1;
    for (const auto& [number, text] : objects) {
        table +=
            std::to_string(number) + " 1\n" + entryLine(static_cast<std::int64_t>(file.size()));
        file += std::to_string(number) + " 0 obj\n" + text;
        size = std::max(size, number + 1);
    }
    file += tail;
    const auto section = file.size();
    file += "xref\n0 1\n0000000000 65535 f \n" + table + "trailer\n<< /Size " +
            std::to_string(size) + " /Root 1 0 R >>\nstartxref\n" + std::to_string(section) +
            "\n%%EOF\n";
    return Bytes(file.begin(), file.end());
}

Bytes sharedEndobjKids(std::int64_t nodes)
{
    std::vector<std::pair<std::int64_t, std::string>> objects{
        {1, "<< /Type /Catalog /Pages 2 0 R >>\n"}};
    const auto last = 2 + nodes;
    for (std::int64_t n = 2; n < last; ++n)
        objects.emplace_back(n, "<< /Type /Pages /Kids [" + std::to_string(n + 1) + " 0 R] >>\n");
    objects.emplace_back(last, "<< /Type /Page /MediaBox [0 0 10 10] >>\n");
    return rawFile(objects, "endobj\n");
}

} // namespace TestSupport::HostilePDF
