// What the household problem and the simulation of one iteration both
// read: the calibration, its set-up, the demography, the grids, the chains
// and the iteration's price tables, held together as one bundle of
// references.
#pragma once

#include "household/prices_faced.hpp"
#include "processes/chains.hpp"
#include "setup/demography.hpp"
#include "setup/grids.hpp"
#include "setup/model_setup.hpp"
#include "setup/params.hpp"

namespace olg {

struct ModelInputs {
    const Params& p;
    const ModelSetup& setup;
    const Demography& demo;
    const Grids& grids;
    const Chains& ch;
    const PriceTables& prices;
};

}  // namespace olg
