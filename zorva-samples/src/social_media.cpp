/*
 * Builds an invented social network from a seed and writes it as two CSV tables and a JSON
 * manifest. The builder first adds the channels and files their indices into lists by role and
 * camp, then wires posts between members of those lists, so the adding has to come before the
 * wiring. One random generator feeds every step, and a table of day weights decides when ordinary
 * posts fall. Posts refer to channels by index; ids replace the indices only when the tables are
 * written.
 */
#include "social_media.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <tuple>
#include <utility>

#include "zorva/base/fs.h"
#include "zorva/base/json.h"
#include "zorva/base/rng.h"
#include "zorva/base/time.h"
#include "zorva/base/utf8.h"
#include "zorva/import/tableset.h"

namespace zorva::samples {

namespace {

constexpr std::int64_t kDay = 86'400;
constexpr int kDays = 183;  // 1 April to 30 September
constexpr int kSpill = 104;     // 14 July, days after 1 April
constexpr int kElection = 172;  // 20 September

// Midnight UTC of a day counted from 1 April 2026, in Unix seconds. Suspensions are set with it,
// so they fall on whole days, which Calendar::moment relies on.
std::int64_t day_start(int day) {
  return (time::days_from_civil({2026, 4, 1}) + day) * kDay;
}

// The draws the builder needs, all taken from one generator. An added, removed or reordered draw
// shifts the ones after it, so even a small edit can change the rest of the graph for a given
// seed.
class Rng {
 public:
  explicit Rng(std::uint64_t seed) : g_(seed) {}
  double uniform() { return g_.uniform(); }
  std::size_t below(std::size_t k) { return static_cast<std::size_t>(g_.below(k)); }
  // Needs lo <= hi, because the width hi - lo + 1 is passed on as unsigned. Equal bounds leave a
  // single possible value.
  std::int64_t between(std::int64_t lo, std::int64_t hi) {  // inclusive
    return lo + static_cast<std::int64_t>(g_.below(static_cast<std::uint64_t>(hi - lo + 1)));
  }
  bool chance(double p) { return uniform() < p; }
  // Heavy-tailed counts: a log-uniform draw between lo and hi.
  std::int64_t log_between(double lo, double hi) {
    // Equal ratios are equally likely, so small counts dominate: for lo 8 and hi 40000 a draw of
    // 0.5 gives 8 × √5000, about 566, far below the midpoint of the range. lo must be above zero.
    return static_cast<std::int64_t>(std::round(lo * std::pow(hi / lo, uniform())));
  }
  template <class T>
  const T& pick(const std::vector<T>& v) {
    // The vector must not be empty. The result refers into the vector, so it lasts only as long as
    // that element stays in place.
    return v[below(v.size())];
  }

 private:
  rng::Xoshiro256 g_;
};

// How busy each day is: a quieter weekend, the run-up to the election, the rumour in mid-July.
class Calendar {
 public:
  // Gives each day a weight and stores running totals, so a later draw can find its day by binary
  // search. The order of the steps matters: the election ramp is added after the weekend factor
  // and so is not reduced by it, while the later factors multiply the sum.
  Calendar() {
    double total = 0;
    for (int d = 0; d < kDays; ++d) {
      double w = 1.0;
      // Counts Monday as 0, so 5 and 6 are the weekend: day 0 gives 2, a Wednesday, and day 3
      // gives 5, Saturday 4 April.
      if (const int weekday = (d + 2) % 7; weekday >= 5) w *= 0.8;  // 1 April 2026 is a Wednesday
      // Climbs in a straight line from nothing on day 140 to 0.6 on election day; day 156 is
      // halfway and gets 0.3.
      if (d >= 140 && d <= kElection) w += 0.6 * (d - 140) / double(kElection - 140);
      if (d > kElection) w *= 0.85;
      // One factor per day from 14 July on, highest on the fourth day, 17 July, and over after 20
      // July.
      static constexpr std::array<double, 7> spike{1.6, 3.0, 5.0, 5.5, 4.0, 2.4, 1.5};
      if (d >= kSpill && d < kSpill + int(spike.size())) w *= spike[static_cast<std::size_t>(d - kSpill)];
      // Election day is a Sunday, so its weight is (0.8 + 0.6) × 2.5 = 3.5. The days on either
      // side get 1.5.
      if (d >= kElection - 1 && d <= kElection + 1) w *= d == kElection ? 2.5 : 1.5;
      total += w;
      cumulative_[static_cast<std::size_t>(d)] = total;
    }
  }
  // A moment before `until` (Unix seconds; 0 for the whole half-year).
  std::int64_t moment(Rng& r, std::int64_t until = 0) const {
    int days = kDays;
    // Only whole days before `until` are kept: day_start(130) leaves days 0 to 129, so with a
    // midnight value no moment reaches `until`. The lower bound of 1 keeps day 0 available even
    // for an earlier value, since an empty range could not be drawn from.
    if (until > 0) days = std::clamp(static_cast<int>((until - day_start(0)) / kDay), 1, kDays);
    const double u = r.uniform() * cumulative_[static_cast<std::size_t>(days - 1)];
    // Finds the first day whose running total is above u, so a day is chosen in proportion to its
    // weight. The min on the next line keeps the index in range should rounding bring u up to the
    // last total.
    const auto it = std::upper_bound(cumulative_.begin(), cumulative_.begin() + days, u);
    const int day = std::min(static_cast<int>(it - cumulative_.begin()), days - 1);
    return day_start(day) + r.between(0, kDay - 1);
  }

 private:
  // Entry d is the summed weight of days 0 to d. Every weight is positive, so the entries rise
  // strictly, as the binary search needs.
  std::array<double, kDays> cumulative_{};
};

// This list, kPrefixes, the enum P and the shares in add_people are parallel: the same position
// means the same platform in each. A new platform has to be added to all of them, and the loops
// that stop at 7 or 8 must follow.
const std::vector<std::string_view> kPlatforms{"X",        "Facebook",  "TikTok", "Telegram",
                                               "YouTube",  "Instagram", "Reddit", "News sites"};
const std::vector<std::string_view> kPrefixes{"x", "fb", "tt", "tg", "yt", "ig", "rd", "web"};
enum P : int { X, Fb, Tt, Tg, Yt, Ig, Rd, Web };

const std::vector<std::string> kFirst{"Marek", "Ilka",  "Tomas", "Dara",  "Oskar", "Vera",  "Anton", "Mila",
                                      "Petra", "Jonas", "Katya", "Emil",  "Sara",  "Niko",  "Rada",  "Boris",
                                      "Iva",   "Luka",  "Zora",  "Pavel", "Hana",  "Teo",   "Alma",  "Filip",
                                      "Nela",  "Ivo",   "Elke",  "Radu",  "Mira",  "Stefan", "Ada",  "Karel"};
const std::vector<std::string> kLast{"Novak",  "Halden", "Kessler", "Marin",  "Orlov", "Sedlak", "Brandt",
                                     "Kovac",  "Holm",   "Rusu",    "Lind",   "Petrov", "Tamas", "Vidor",
                                     "Heller", "Dusek",  "Moravec", "Szabo",  "Albu",  "Kral",  "Weiss",
                                     "Hagen",  "Ionescu", "Berger", "Varady", "Stoica", "Fiala", "Ulm"};

// One entry becomes a separate channel for each platform in `on`. The order of `on` counts: the
// first platform gets the full reach and later ones a shrinking part of it.
struct HubSpec {
  std::string_view label;
  std::vector<int> on;
  std::string_view camp;
  std::string_view kind;
  double reach;  // followers, in thousands, on the largest platform
};

// The well-known channels of Arvenia, each on one or more platforms.
const std::vector<HubSpec> kHubs{
    {"Arvenia Today", {X, Fb, Yt, Web}, "mainstream", "media", 820},
    {"ARV1 News", {X, Fb, Yt, Ig, Web}, "mainstream", "media", 950},
    {"Capital Herald", {X, Fb, Web}, "mainstream", "media", 410},
    {"Morning Post Arvenia", {X, Web}, "mainstream", "media", 260},
    {"Radio Arvenia", {Fb, Yt, Web}, "mainstream", "media", 330},
    {"The Seren Courier", {X, Fb, Web}, "mainstream", "media", 150},
    {"Business Daily", {X, Web}, "mainstream", "media", 120},
    {"Seren Valley News", {Fb, Web}, "local", "news site", 45},
    {"Lakeside Gazette", {Web}, "local", "news site", 22},
    {"Kovac City Times", {Fb, Web}, "local", "news site", 38},
    {"Eastern Arvenia Daily", {Web}, "local", "news site", 30},
    {"FactCheck Arvenia", {X, Fb, Web}, "fact-checkers", "fact-checker", 95},
    {"Seren Verify", {X, Tt, Web}, "fact-checkers", "fact-checker", 40},
    {"TruthLens", {Ig, Yt}, "fact-checkers", "fact-checker", 60},
    {"Anton Halden", {X, Fb}, "government", "politician", 610},
    {"Unity Party", {X, Fb, Ig}, "government", "party", 240},
    {"Vera Kessler", {X}, "government", "politician", 130},
    {"Ministry of Environment", {X, Fb}, "government", "institution", 90},
    {"Oskar Lind", {Fb}, "government", "politician", 35},
    {"Mila Sedlak", {X, Fb, Ig}, "opposition", "politician", 480},
    {"Renewal Arvenia", {X, Fb, Yt}, "opposition", "party", 210},
    {"Greens of Arvenia", {X, Fb}, "opposition", "party", 88},
    {"Tomas Brandt", {X}, "opposition", "politician", 64},
    {"Arvenian Voice", {Tg, Yt}, "nationalist", "channel", 120},
    {"Homeland First", {Tg, X}, "nationalist", "channel", 85},
    {"Iron Lake Radio", {Yt, Tg}, "nationalist", "channel", 70},
    {"True Arvenia", {Fb, Tg}, "nationalist", "channel", 95},
    {"Northern Guard", {Tg}, "nationalist", "channel", 40},
    {"Hidden Seren", {Tg, Yt, Tt}, "conspiracy", "channel", 75},
    {"Wake Up Arvenia", {Tg, Tt, Rd}, "conspiracy", "channel", 110},
    {"The Real Story", {Yt, Tg}, "conspiracy", "channel", 90},
    {"Lake Files", {Tt, Tg}, "conspiracy", "channel", 52},
    {"Deep Waters", {Yt}, "conspiracy", "channel", 44},
    {"Open Eyes Network", {Tg, Rd, Ig}, "conspiracy", "channel", 66},
    {"Dara Cooks", {Ig, Tt, Yt}, "unaligned", "creator", 700},
    {"Niko Plays", {Yt, Tt}, "unaligned", "creator", 540},
    {"Arvenia Travels", {Ig, Yt}, "unaligned", "creator", 230},
    {"Fit with Iva", {Ig, Tt}, "unaligned", "creator", 310},
    {"Seren Valley Photos", {Ig}, "unaligned", "creator", 48},
    {"Laugh Arvenia", {Tt, Ig}, "unaligned", "creator", 460},
    {"Football Arvenia", {X, Fb, Yt}, "unaligned", "creator", 390},
    {"r/arvenia", {Rd}, "unaligned", "forum", 180},
    {"r/arvenianpolitics", {Rd}, "unaligned", "forum", 64},
    {"r/serenvalley", {Rd}, "unaligned", "forum", 12},
};

// Look-alike local news sites that belong to the coordinated network.
const std::vector<std::string_view> kLookAlikes{
    "Seren Valley Post", "Lakeside Gazette Today", "Kovac City Herald", "Arvenia Daily Truth",
    "Eastern Arvenia News", "Northern Chronicle Online", "Capital Courier 24", "Arvenia Today News",
    "Lake Region Times", "Seren Observer", "Heartland Herald", "Valley Voice Daily",
    "Arvenian Morning", "Citizen Report Arvenia"};
// Each word is combined with each name in add_core, giving 6 × 6 = 36 Facebook pages such as
// "Proud Farmers of Arvenia".
const std::vector<std::string_view> kPageWords{"Proud", "Brave", "Free", "United", "Real", "Loyal"};
const std::vector<std::string_view> kPageNames{"Arvenia",         "Arvenians",          "Patriots of Arvenia",
                                               "Mothers of Arvenia", "Farmers of Arvenia", "Seren Valley"};

// "Arvenia Today" as "arvenia_today" (or "arvenia-today.arv" for a website).
std::string handle(std::string_view label, int platform) {
  // A run of other characters becomes one underscore, and none is written at the start, so
  // "r/arvenia" on Reddit gives "rd:r_arvenia". Labels that differ only in punctuation or letter
  // case would share an id.
  std::string out;
  for (char c : label) {
    c = utf8::ascii_lower(c);
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      out += c;
    } else if (!out.empty() && out.back() != '_') {
      out += '_';
    }
  }
  if (platform == Web) {
    // Done before the ending is added: "Capital Courier 24" becomes "web:capital-courier-24.arv".
    std::replace(out.begin(), out.end(), '_', '-');
    out += ".arv";
  }
  return fmt::format("{}:{}", kPrefixes[static_cast<std::size_t>(platform)], out);
}

// The position in kPlatforms, matching the enum P. A name not in the list would give 8, one past
// the last valid index.
int platform_of(const Channel& c) {
  return static_cast<int>(std::find(kPlatforms.begin(), kPlatforms.end(), c.platform) - kPlatforms.begin());
}

// Holds the half-built graph together with the index lists that the wiring steps draw from. An
// instance is good for one build, since build() moves the graph out.
class Builder {
 public:
  explicit Builder(std::uint64_t seed) : r_(seed) {}

  // The four add steps fill the lists and the four wire steps read them. wire_people has to come
  // last because it tops the posts up to kEdgeCount, counting what the others have already made.
  SocialGraph build() {
    add_hubs();
    add_core();
    add_author();
    add_people();
    wire_hubs();
    wire_core();
    wire_author();
    wire_people();
    // Puts the posts in time order, with source and target index breaking ties. Channels are left
    // in place, so the indices inside the posts stay right.
    std::sort(g_.posts.begin(), g_.posts.end(), [](const Post& a, const Post& b) {
      return std::tie(a.time, a.source, a.target) < std::tie(b.time, b.source, b.target);
    });
    return std::move(g_);
  }

 private:
  // Returns the channel's index rather than a reference, because the vector may move its elements
  // as it grows. The index stays valid, as channels are never removed or reordered.
  std::uint32_t add(Channel c) {
    g_.channels.push_back(std::move(c));
    return static_cast<std::uint32_t>(g_.channels.size() - 1);
  }

  void add_hubs() {
    for (const HubSpec& h : kHubs) {
      for (std::size_t i = 0; i < h.on.size(); ++i) {
        Channel c;
        c.id = handle(h.label, h.on[i]);
        c.label = std::string(h.label);
        c.platform = std::string(kPlatforms[static_cast<std::size_t>(h.on[i])]);
        c.camp = std::string(h.camp);
        c.kind = std::string(h.kind);
        // Divides the reach by the platform's place in the list and varies it by up to 30 percent
        // either way. ARV1 News on YouTube is third, so it gets 950000 / 3 times 0.7 to 1.3,
        // roughly 222000 to 412000.
        c.followers = static_cast<std::int64_t>(h.reach * 1000 / double(i + 1) * (0.7 + 0.6 * r_.uniform()));
        c.created = r_.between(2009, 2018);
        const auto id = add(std::move(c));
        hubs_.push_back(id);
        // Only hubs enter camp_hubs_. Core channels with the same camp name stay out, so drawing a
        // "local" or "nationalist" hub never yields a look-alike site or a page.
        camp_hubs_[std::string(h.camp)].push_back(id);
      }
    }
  }

  void add_core() {
    // Creates a channel marked as core and returns its index. The caller chooses the list it goes
    // into, which decides how wire_core treats it.
    const auto core = [&](std::string id, std::string label, int platform, std::string_view camp,
                          std::string_view kind, std::int64_t followers, std::int64_t created) {
      Channel c;
      c.id = std::move(id);
      c.label = std::move(label);
      c.platform = std::string(kPlatforms[static_cast<std::size_t>(platform)]);
      c.camp = std::string(camp);
      c.kind = std::string(kind);
      c.followers = followers;
      c.created = created;
      c.core = true;
      return add(std::move(c));
    };
    // Whom the network amplifies: three nationalist politicians and foreign state media.
    const std::array<std::pair<std::string_view, int>, 5> politicians{
        {{"Viktor Rusu", X}, {"Viktor Rusu", Fb}, {"Petra Orlov", X}, {"Petra Orlov", Fb},
         {"National Front of Arvenia", Fb}}};
    for (const auto& [name, on] : politicians)
      amplified_.push_back(core(handle(name, on), std::string(name), on, "nationalist",
                                name.starts_with("National") ? "party" : "politician", r_.log_between(30e3, 260e3),
                                r_.between(2012, 2019)));
    const std::array<std::pair<std::string_view, int>, 5> state_media{
        {{"Eastwind TV", Yt}, {"Eastwind TV", X}, {"Eastwind News", Tg}, {"Eastwind News", Web},
         {"Meridian International", Yt}}};
    for (const auto& [name, on] : state_media)
      amplified_.push_back(core(handle(name, on), std::string(name), on, "foreign state media", "media",
                                r_.log_between(40e3, 400e3), r_.between(2014, 2020)));
    for (const auto name : kLookAlikes)
      outlets_.push_back(core(handle(name, Web), std::string(name), Web, "local", "news site",
                              r_.log_between(800, 9000), r_.between(2025, 2026)));
    for (const auto word : kPageWords)
      for (const auto name : kPageNames)
        outlets_.push_back(core(handle(fmt::format("{} {}", word, name), Fb), fmt::format("{} {}", word, name), Fb,
                                "nationalist", "page", r_.log_between(2000, 60000), r_.between(2024, 2025)));
    // Two cells of young bot accounts on X, named in series.
    const auto cell = [&](std::string_view stem, std::string_view shown, std::size_t count, int first_free) {
      // Draws distinct four-digit numbers until the cell is full, then sorts them, so members are
      // added in number order. A first_free above zero is put in beforehand and so is sure to be
      // used; zero reserves nothing.
      std::vector<std::uint32_t> ids;
      std::vector<int> numbers;
      if (first_free > 0) numbers.push_back(first_free);
      while (numbers.size() < count) {
        const int n = static_cast<int>(r_.between(1000, 9999));
        if (std::find(numbers.begin(), numbers.end(), n) == numbers.end()) numbers.push_back(n);
      }
      std::sort(numbers.begin(), numbers.end());
      for (const int n : numbers)
        ids.push_back(core(fmt::format("x:{}_{}", stem, n), fmt::format("{}{}", shown, n), X, "nationalist", "account",
                           r_.between(3, 420), 2026));
      return ids;
    };
    // The fixed number guarantees that the account "x:arv_patriot_4417" exists whatever the seed.
    cells_[0] = cell("arv_patriot", "ArvPatriot", 86, 4417);
    cells_[1] = cell("real_arvenian", "RealArvenian", 70, 0);
    // Part of the second cell was suspended in August, a few of the first after the election.
    for (std::size_t i = 0; i < cells_[1].size(); i += 2) suspend(cells_[1][i], day_start(125 + int(r_.below(6))));
    // Takes positions 3, 12, 21 and so on up to 84, ten of the 86 members, and suspends them on 23
    // September. The account with kBotId is passed over and stays active.
    for (std::size_t i = 3; i < cells_[0].size(); i += 9)
      if (g_.channels[cells_[0][i]].id != kBotId) suspend(cells_[0][i], day_start(kElection + 3));
  }

  // suspended_at also limits posting: post() hands it to Calendar::moment, where 0 means no limit.
  // Both fields must therefore be set together.
  void suspend(std::uint32_t c, std::int64_t at) {
    g_.channels[c].suspended = true;
    g_.channels[c].suspended_at = at;
  }

  void add_author() {
    Channel c;
    c.id = std::string(kAuthorId);
    c.label = std::string(kAuthorName);
    c.platform = "TikTok";
    c.camp = "unaligned";
    c.kind = "account";
    c.followers = kAuthorFollowers;
    c.created = kAuthorCreated;
    // The author is put in none of the lists, so no other wiring step can pick her as a target.
    // That keeps the number of posts to her under the control of wire_author.
    author_ = add(std::move(c));
  }

  void add_people() {
    static constexpr std::array<double, 8> share{0.24, 0.21, 0.14, 0.09, 0.08, 0.13, 0.06, 0.05};
    static constexpr std::array<std::pair<std::string_view, double>, 5> camps{
        {{"government", 0.20}, {"opposition", 0.22}, {"nationalist", 0.14}, {"conspiracy", 0.07}, {"unaligned", 0.37}}};
    for (int k = 0; k < 8800; ++k) {
      Channel c;
      int p = 0;
      // Walks the shares, taking each from u until it fits: 0.50 less 0.24 and 0.21 leaves 0.05,
      // below 0.14, which selects TikTok. Stopping at 7 lets the last platform take any rounding
      // remainder.
      for (double u = r_.uniform(); p < 7 && u >= share[static_cast<std::size_t>(p)]; ++p)
        u -= share[static_cast<std::size_t>(p)];
      std::size_t ci = 0;
      // The same walk over the camps: 0.50 less 0.20 and 0.22 leaves 0.08, below 0.14, which
      // selects the nationalist camp.
      for (double u = r_.uniform(); ci < 4 && u >= camps[ci].second; ++ci) u -= camps[ci].second;
      const auto& first = r_.pick(kFirst);
      const auto& last = r_.pick(kLast);
      if (p == Web) {
        c.label = fmt::format("{} {} blog", first, last);
        c.id = fmt::format("web:{}{}{}.arv", first, last, k);
        c.kind = "blog";
      } else {
        c.label = fmt::format("{} {}", first, last);
        // The running number k keeps ids unique when two people draw the same first and last name.
        // Their labels may still be equal.
        c.id = fmt::format("{}:{}_{}{}", kPrefixes[static_cast<std::size_t>(p)], first, last, k);
        c.kind = "account";
      }
      c.id = utf8::ascii_lower(c.id);
      c.platform = std::string(kPlatforms[static_cast<std::size_t>(p)]);
      c.camp = std::string(camps[ci].first);
      c.followers = r_.log_between(8, 40000);
      c.created = r_.between(2008, 2025);
      const auto id = add(std::move(c));
      // About four in a hundred of these two camps are suspended, on a day from 60 to 182, so each
      // of them has at least sixty days in which to post.
      if ((camps[ci].first == "conspiracy" || camps[ci].first == "nationalist") && r_.chance(0.04))
        suspend(id, day_start(60 + int(r_.below(kDays - 60))));
      people_.push_back(id);
      camp_people_[std::string(camps[ci].first)].push_back(id);
    }
  }

  // Crossing platforms, or pointing at a website, is always a link, even from one website to
  // another. Only the remaining case uses a random draw. The results are string literals, so the
  // views never dangle.
  std::string_view kind_of(std::uint32_t s, std::uint32_t t) {
    const auto& a = g_.channels[s];
    const auto& b = g_.channels[t];
    if (a.platform != b.platform || b.platform == "News sites") return "link";
    return r_.chance(0.7) ? "share" : "mention";
  }

  void post(std::uint32_t s, std::uint32_t t, std::int64_t time) {
    g_.posts.push_back(Post{s, t, kind_of(s, t), time});
  }
  // Without a given time, one is drawn from the calendar before the source's suspension. Only the
  // source is checked: a suspended channel stops posting but can still be a target.
  void post(std::uint32_t s, std::uint32_t t) {
    post(s, t, calendar_.moment(r_, g_.channels[s].suspended_at));
  }

  // `count` distinct members of `from`, none equal to `self`.
  std::vector<std::uint32_t> distinct(const std::vector<std::uint32_t>& from, std::size_t count, std::uint32_t self) {
    std::vector<std::uint32_t> out;
    // Leaves room for `self`, which may be in the list, so the loop below can always finish.
    // `from` must hold at least one member and no duplicates, otherwise the size minus one wraps
    // or the loop runs out of candidates.
    count = std::min(count, from.size() - 1);
    while (out.size() < count) {
      const auto c = r_.pick(from);
      if (c != self && std::find(out.begin(), out.end(), c) == out.end()) out.push_back(c);
    }
    return out;
  }

  // The well-known channels cite a few of their own camp and the big media.
  void wire_hubs() {
    const auto& media = camp_hubs_.at("mainstream");
    for (const auto h : hubs_) {
      auto targets = distinct(camp_hubs_.at(g_.channels[h].camp), 3, h);
      // The two media picks may repeat one of the camp picks when the hub is itself mainstream, so
      // duplicates are dropped and such a hub can end up with fewer than five targets.
      for (const auto m : distinct(media, 2, h))
        if (std::find(targets.begin(), targets.end(), m) == targets.end()) targets.push_back(m);
      for (const auto t : targets)
        for (auto m = r_.between(2, 8); m > 0; --m) post(h, t);
    }
  }

  // The coordinated network: every cell member pushes its cell, the pages and sites, and
  // the politicians and state media, in bursts a few minutes long.
  void wire_core() {
    std::vector<std::uint32_t> outlets_and_amplified = outlets_;
    outlets_and_amplified.insert(outlets_and_amplified.end(), amplified_.begin(), amplified_.end());
    for (const auto& cell : cells_) {
      std::vector<std::int64_t> bursts;
      // The 90 burst times are drawn once per cell and shared by its members, which is what makes
      // the accounts act together. Each post lands within ten minutes after one of them.
      for (int b = 0; b < 90; ++b) bursts.push_back(calendar_.moment(r_));
      for (const auto bot : cell) {
        // Each bot gets 26 accounts of its own cell, 6 outlets and all 10 amplified channels, 42
        // targets in all. At 3 to 8 posts each that is about 230 posts per bot. The two cells
        // never target each other directly.
        auto targets = distinct(cell, 26, bot);
        for (const auto o : distinct(outlets_, 6, bot)) targets.push_back(o);
        targets.insert(targets.end(), amplified_.begin(), amplified_.end());
        const std::int64_t until = g_.channels[bot].suspended_at;
        for (const auto t : targets) {
          for (auto m = r_.between(3, 8); m > 0; --m) {
            std::int64_t at = r_.pick(bursts) + r_.between(0, 600);
            // A burst may fall after the bot's suspension. Such a post is moved to an ordinary
            // moment on an earlier day, outside the shared bursts.
            if (until > 0 && at >= until) at = calendar_.moment(r_, until);
            post(bot, t, at);
          }
        }
      }
    }
    // Outlets push 18 of their own kind and every amplified channel. The mainstream links of the
    // look-alike sites are the only ones from the network to the ordinary hubs.
    for (const auto o : outlets_) {
      auto targets = distinct(outlets_, 18, o);
      targets.insert(targets.end(), amplified_.begin(), amplified_.end());
      // Look-alike sites copy the big media's stories.
      if (g_.channels[o].platform == "News sites")
        for (const auto m : distinct(camp_hubs_.at("mainstream"), 2, o)) targets.push_back(m);
      for (const auto t : targets)
        for (auto m = r_.between(2, 5); m > 0; --m) post(o, t);
    }
    // The amplified channels answer back, citing 6 of each other and 8 outlets. They never cite
    // the bots.
    for (const auto a : amplified_) {
      auto targets = distinct(amplified_, 6, a);
      for (const auto o : distinct(outlets_, 8, a)) targets.push_back(o);
      for (const auto t : targets)
        for (auto m = r_.between(2, 5); m > 0; --m) post(a, t);
    }
  }

  // The video: posted on 15 July, shared or linked kAuthorInDegree times from every
  // platform within three days.
  void wire_author() {
    // The window runs from 07:00 on 15 July to 23:00 on 18 July, 88 hours. Raising the draw to the
    // power 1.6 pulls times forward: 0.5 becomes about 0.33, so half the posts come in the first
    // 29 hours.
    const std::int64_t from = day_start(kSpill + 1) + 7 * 3600;
    const std::int64_t span = 3 * kDay + 16 * 3600;
    const auto when = [&] {  // early hours busiest
      return from + static_cast<std::int64_t>(double(span) * std::pow(r_.uniform(), 1.6));
    };
    // Each source posts once, so the list must hold no channel twice. The fixed part is 31 hubs, 6
    // media, 14 sites, 16 bots and 8 people, 75 in all; the total meets kAuthorInDegree exactly
    // only if that is at least 75.
    std::vector<std::uint32_t> sources;
    for (const char* camp : {"conspiracy", "nationalist", "fact-checkers"})
      for (const auto h : camp_hubs_.at(camp)) sources.push_back(h);
    for (const auto h : distinct(camp_hubs_.at("mainstream"), 6, author_)) sources.push_back(h);
    for (const auto o : outlets_)
      if (g_.channels[o].platform == "News sites") sources.push_back(o);
    for (const auto b : distinct(cells_[0], 16, author_)) sources.push_back(b);
    // Then people, first one of each platform.
    std::vector<std::uint32_t> picked;
    // One unsuspended person per platform guarantees that the video is shared from all eight,
    // which chance alone would not. The loop repeats until it finds one, so every platform needs
    // such a person.
    for (int p = 0; p < 8; ++p) {
      for (;;) {
        const auto c = r_.pick(people_);
        if (platform_of(g_.channels[c]) == p && g_.channels[c].suspended_at == 0) {
          picked.push_back(c);
          break;
        }
      }
    }
    const auto& fringe = camp_people_.at("conspiracy");
    // Fills up to the wanted total, with about a third of the draws coming straight from the
    // conspiracy camp. Suspended people are skipped because when() pays no heed to suspension
    // dates.
    while (sources.size() + picked.size() < kAuthorInDegree) {
      const auto c = r_.chance(0.35) ? r_.pick(fringe) : r_.pick(people_);
      if (std::find(picked.begin(), picked.end(), c) == picked.end() && g_.channels[c].suspended_at == 0)
        picked.push_back(c);
    }
    sources.insert(sources.end(), picked.begin(), picked.end());
    for (const auto s : sources) post(s, author_, when());
    // Her own posts: a few before, and the mentions that started it.
    for (const auto t : distinct(camp_hubs_.at("unaligned"), 3, author_)) post(author_, t, calendar_.moment(r_, day_start(kSpill)));
    // Within three hours of the start of the window she mentions three conspiracy hubs, whereas
    // her earlier posts all fall before 14 July.
    for (const auto t : distinct(camp_hubs_.at("conspiracy"), 3, author_)) post(author_, t, from + r_.between(0, 3 * 3600));
  }

  // Everyone else: a handful of channels each, mostly of their own camp and platform, and
  // people like them; the volume goes to repeated shares of those few.
  void wire_people() {
    const auto& media = camp_hubs_.at("mainstream");
    const auto& local = camp_hubs_.at("local");
    const auto& checkers = camp_hubs_.at("fact-checkers");
    // Only people of the nationalist camp draw from this list, which makes them the one way in
    // from ordinary accounts to the network's outlets and amplified channels. The bots are left
    // out, so no person posts to them.
    std::vector<std::uint32_t> nationalist_core = amplified_;
    nationalist_core.insert(nationalist_core.end(), outlets_.begin(), outlets_.end());
    // All pairs lie in one flat list, and first_pair marks where each person's begin: person i
    // owns the pairs from first_pair[i] up to, but not including, first_pair[i + 1].
    std::vector<std::pair<std::uint32_t, std::uint32_t>> pairs;
    std::vector<std::size_t> first_pair;  // per person, into pairs
    std::vector<double> activity;
    for (const auto me : people_) {
      const Channel& c = g_.channels[me];
      const int my_platform = platform_of(c);
      const auto& own_hubs = camp_hubs_.count(c.camp) ? camp_hubs_.at(c.camp) : media;
      const auto& peers = camp_people_.at(c.camp);
      const auto count = static_cast<std::size_t>(r_.between(4, 16));
      std::vector<std::uint32_t> targets;
      // The limit of 200 tries ends the search when too few different targets turn up, in which
      // case the person keeps a shorter list.
      for (int tries = 0; targets.size() < count && tries < 200; ++tries) {
        std::uint32_t t = 0;
        // Up to three draws are made to find a target on the person's own platform. The third is
        // kept whatever its platform, which is how cross-platform links arise.
        for (int look = 0; look < 3; ++look) {
          // The chances are 30 percent for hubs of the own camp, 10 for big media, 5 for local
          // news or fact-checkers, 5 for the network or any hub, 46 for people of the same camp
          // and 4 for anyone.
          const double u = r_.uniform();
          if (u < 0.30) {
            t = r_.pick(own_hubs);
          } else if (u < 0.40) {
            t = r_.pick(media);
          } else if (u < 0.45) {
            t = r_.chance(0.5) ? r_.pick(local) : r_.pick(checkers);
          } else if (u < 0.50) {
            t = c.camp == "nationalist" ? r_.pick(nationalist_core) : r_.pick(hubs_);
          } else if (u < 0.96) {
            t = r_.pick(peers);
          } else {
            t = r_.pick(people_);
          }
          if (platform_of(g_.channels[t]) == my_platform) break;
        }
        if (t != me && std::find(targets.begin(), targets.end(), t) == targets.end()) targets.push_back(t);
      }
      first_pair.push_back(pairs.size());
      for (const auto t : targets) pairs.emplace_back(me, t);
      activity.push_back(static_cast<double>(r_.log_between(1, 60)));
    }
    // A closing entry, so that first_pair[i + 1] also exists for the last person.
    first_pair.push_back(pairs.size());
    // Every chosen pair gets one post first, so no relation is lost however the remaining volume
    // is shared out.
    for (const auto& [s, t] : pairs) post(s, t);
    // The rest of the volume, to busy posters in proportion to their activity.
    std::vector<double> cumulative(activity.size());
    double total = 0;
    for (std::size_t i = 0; i < activity.size(); ++i) cumulative[i] = total += activity[i];
    // Adds repeats until the total is reached and creates no new relations for people. If the
    // earlier steps have already made kEdgeCount posts or more, nothing is added or removed.
    while (g_.posts.size() < kEdgeCount) {
      const double u = r_.uniform() * total;
      // Picks a person in proportion to activity: activities 1, 3 and 6 give totals 1, 4 and 10,
      // so u = 5 selects the third. The min below guards the index against rounding.
      const auto who = static_cast<std::size_t>(std::upper_bound(cumulative.begin(), cumulative.end(), u) -
                                                cumulative.begin());
      const std::size_t i = std::min(who, activity.size() - 1);
      const std::size_t n = first_pair[i + 1] - first_pair[i];
      if (n == 0) continue;
      const auto& [s, t] = pairs[first_pair[i] + r_.below(n)];
      post(s, t);
    }
  }

  Rng r_;
  Calendar calendar_;
  SocialGraph g_;
  // Indices into g_.channels. The lists do not overlap, so targets joined from different ones need
  // no check for duplicates.
  std::vector<std::uint32_t> hubs_, amplified_, outlets_, people_;
  std::array<std::vector<std::uint32_t>, 2> cells_;
  std::map<std::string, std::vector<std::uint32_t>, std::less<>> camp_hubs_, camp_people_;
  std::uint32_t author_ = 0;
};

import::decl::PropDecl prop(std::string type, std::optional<std::string> unit = std::nullopt) {
  import::decl::PropDecl d;
  d.type = std::move(type);
  d.nullable = false;
  d.unit = std::move(unit);
  return d;
}

// Describes the two tables for the importer. The file names, column names and their types have to
// agree with the headers and rows in write_tables, so change both together.
std::string manifest() {
  namespace decl = import::decl;
  decl::TableSet set;
  set.format = std::string(decl::kTableSetFormat);
  set.format_version = decl::kTableSetVersion;
  set.directed = true;
  set.name = "Social Media";
  decl::NodeTable nodes;
  nodes.path = "nodes.csv";
  nodes.id = decl::IdDecl{"id", decl::IdType::Utf8};
  nodes.label = "label";
  nodes.properties = {{"label", prop("text")},      {"platform", prop("category")}, {"camp", prop("category")},
                      {"kind", prop("category")},   {"followers", prop("i64")},     {"created", prop("i64")},
                      {"suspended", prop("bool")}};
  set.nodes = std::move(nodes);
  set.edges.path = "edges.csv";
  set.edges.source = "source";
  set.edges.target = "target";
  set.edges.properties = {{"kind", prop("category")}, {"time", prop("timestamp", "s")}};
  set.edges.roles.type = "kind";
  set.edges.roles.time = store::roles::TimeDecl{"time", std::nullopt, store::roles::TimeSemantics::Event};
  return json::to_pretty(set);
}

}  // namespace

const std::vector<std::string_view>& platforms() { return kPlatforms; }

// Each call uses a new builder, so calls share no random state or half-built graph.
SocialGraph social_media(std::uint64_t seed) { return Builder(seed).build(); }

Result<void, std::string> write_tables(const SocialGraph& graph, const std::filesystem::path& folder) {
  // Values are joined with commas and not quoted, so no id or label may contain a comma, a quote
  // or a line break. The names listed above have none.
  std::string nodes = "id,label,platform,camp,kind,followers,created,suspended\n";
  for (const Channel& c : graph.channels)
    fmt::format_to(std::back_inserter(nodes), "{},{},{},{},{},{},{},{}\n", c.id, c.label, c.platform, c.camp, c.kind,
                   c.followers, c.created, c.suspended ? "true" : "false");
  std::string edges = "source,target,kind,time\n";
  for (const Post& p : graph.posts) {
    // Here the channel indices become ids, matching the id column of nodes.csv, which the manifest
    // names as the key for source and target.
    fmt::format_to(std::back_inserter(edges), "{},{},{},", graph.channels[p.source].id,
                   graph.channels[p.target].id, p.kind);
    time::append_seconds_text(edges, p.time, time::TextStyle::rfc3339());
    edges += '\n';
  }
  std::error_code ec;
  // An existing folder is no error. With the error code passed in, a file system failure is
  // returned to the caller as text instead of being thrown.
  std::filesystem::create_directories(folder, ec);
  if (ec) return fail(fmt::format("{}: {}", folder.string(), ec.message()));
  const std::string set = manifest();
  // The first pair spells out its type so that the shorter ones after it can be read the same way.
  // Pointers avoid copying the large texts.
  for (const auto& [name, text] : {std::pair<const char*, const std::string*>{"nodes.csv", &nodes},
                                   {"edges.csv", &edges}, {"graph.json", &set}}) {
    // Stops at the first file that fails. Files written before it stay in the folder, so a failed
    // call can leave only part of the set updated.
    if (auto ok = fs::write_atomic(folder / name, *text); !ok) return fail(ok.error().text());
  }
  return {};
}

}  // namespace zorva::samples
