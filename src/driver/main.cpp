// olgsim: solves and simulates the life-cycle model with housing, a
// collateral limit and aggregate risk on the inputs of the working folder.
#include <exception>
#include <iostream>

#include "driver/run.hpp"
#include "io/errors.hpp"

int main() {
    try {
        olg::RunOptions opt;
        olg::run_model(opt, std::cout, &std::cin);
        return 0;
    } catch (const olg::InputError& e) {
        std::cout.flush();
        std::cerr << "olgsim: error: " << e.what() << '\n';
        return olg::kExitInput;
    } catch (const olg::OutputError& e) {
        std::cout.flush();
        std::cerr << "olgsim: error: " << e.what() << '\n';
        return olg::kExitIo;
    } catch (const olg::ModelError& e) {
        std::cout.flush();
        std::cerr << "olgsim: error: " << e.what() << '\n';
        return olg::kExitModel;
    } catch (const std::exception& e) {
        std::cout.flush();
        std::cerr << "olgsim: error: " << e.what() << '\n';
        return 1;
    }
}
