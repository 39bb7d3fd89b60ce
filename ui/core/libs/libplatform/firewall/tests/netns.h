#pragma once
// Two network namespaces joined by a veth pair, made and removed by the test, and
// processes started inside them. Addresses exist only inside the namespaces.
#include <string>
#include <vector>

namespace zorvane::libplatform::firewall::test {

struct run_result_t {
    int exit_code = -1;
    std::string output;
};

class netns_pair_t {
public:
    // Namespaces "<prefix>-a" (10.<n>.0.1) and "<prefix>-b" (10.<n>.0.2).
    explicit netns_pair_t(const std::string& prefix, int subnet);
    ~netns_pair_t();
    bool ok() const { return _ok; }
    const std::string& error() const { return _error; }

    std::string addr_a() const;
    std::string addr_b() const;

    // Moves the calling thread into namespace a or b; back with leave().
    bool enter(bool a);
    void leave();

    // Runs `argv` inside namespace a and waits for it.
    run_result_t run_in_a(const std::vector<std::string>& argv);

private:
    std::string _a, _b;
    int _subnet;
    bool _ok = false;
    std::string _error;
    int _home = -1;
};

// Runs a program (argument vector, no shell); its exit code.
int run_program(const std::vector<std::string>& argv, std::string* output = nullptr);

}  // namespace zorvane::libplatform::firewall::test
