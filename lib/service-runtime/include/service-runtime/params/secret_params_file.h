#pragma once
// Handing secret parameters to a child process.
//
// A child learns its settings from its command line, which every user of
// the machine can read. Secret parameters (secret_parameters.h: the safe
// store's "Encrypted" and "Salt", API keys, ...) go another way: the parent
// writes them to a JSON parameter file that only its own user may read or
// write (mode 0600) and puts only the file's path on the command line,
//   -SecretParamsFile <path>
// The child, which runs as the same user, stacks that file as a read-only
// layer. The parent keeps the file while it may start the child (a child that
// ends is started again with the same command line) and removes it then.

#include <filesystem>
#include <map>
#include <memory>
#include <string>

namespace common {

class IParams;

inline constexpr char kSecretParamsFileKey[] = "SecretParamsFile";

class SecretParamsFile {
public:
    // Writes `values` to a new file "<prefix>.<random id>.secrets.json" in
    // `folder`; null when there is nothing to write, and, with an error
    // logged, when it cannot be written.
    static std::unique_ptr<SecretParamsFile> create(std::filesystem::path const& folder, std::string const& prefix,
                                                    std::map<std::string, std::string> const& values);
    // Removes the file.
    ~SecretParamsFile();
    SecretParamsFile(SecretParamsFile const&) = delete;
    SecretParamsFile& operator=(SecretParamsFile const&) = delete;

    std::filesystem::path const& path() const { return path_; }

private:
    explicit SecretParamsFile(std::filesystem::path path) : path_(std::move(path)) {}

    std::filesystem::path path_;
};

// The child's side: the file that "SecretParamsFile" names in `params`, as a
// read-only layer. Null when the parameter is absent, and, with an error
// logged, when the file is not a regular file of this process's user that
// nobody else may read or write.
std::unique_ptr<IParams> openSecretParamsFile(IParams const& params);

} // namespace common
