#pragma once

#include <cstdint>
#include <random>

namespace mt {

// The dice of the steps that play by chance: one generator, seeded once when it is made (from
// the system's entropy, so every run differs), or with a seed given, so that a test sees the
// same throws every time. The same seed gives the same throws on every platform.
class Chance {
  public:
    Chance() : generator_(std::random_device{}()) {}
    explicit Chance(std::uint64_t seed) : generator_(seed) {}

    void Seed(std::uint64_t seed) { generator_.seed(seed); }
    // True with percent's chance; 100 and more always, without a throw.
    bool Passes(int percent) {
        if (percent >= 100) {
            return true;
        }
        return static_cast<int>(generator_() % 100) < percent;
    }

  private:
    std::mt19937_64 generator_;
};

}  // namespace mt
