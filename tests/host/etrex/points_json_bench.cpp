// Benchmark (not a test): pointsJson of 100 000 track points, median and spread over repeated runs.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <vector>

#include "etrex/download.hpp"

// Times points_json over 100 000 made-up track points one second apart. Latitude and longitude
// step by fixed integer strides times a constant scale, and elevation is left unset at every tenth
// point. It prints the median, minimum and maximum of 21 runs together with the output size.
int main() {
  std::vector<sluice::etrex::TrackPoint> points;
  for (int i = 0; i < 100000; ++i) {
    sluice::etrex::TrackPoint p;
    p.t_ms = 1700000000000.0 + i * 1000.0;
    p.lat = (536870912 + i * 37) * 8.381903171539307e-8;
    p.lon = (134217728 - i * 53) * 8.381903171539307e-8;
    if (i % 10) p.ele = static_cast<float>(545.4 + i * 0.01);
    points.push_back(p);
  }
  std::vector<double> ms;
  std::size_t bytes = 0;
  // An odd run count means that, after sorting, ms[ms.size() / 2] is the true middle value: index
  // 10 of 21.
  for (int run = 0; run < 21; ++run) {
    auto t0 = std::chrono::steady_clock::now();
    auto text = sluice::etrex::points_json(points);
    auto t1 = std::chrono::steady_clock::now();
    bytes = text.size();
    ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
  }
  std::sort(ms.begin(), ms.end());
  std::printf("pointsJson of 100000 points: median %.1f ms (min %.1f, max %.1f) over %zu runs, %zu bytes\n",
              ms[ms.size() / 2], ms.front(), ms.back(), ms.size(), bytes);
  return 0;
}
