#include "quantize.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace rashost {

namespace {

// Dithering carries a pixel's whole error on where the picture is smooth
// (no sample more than kSmoothStep from the pixel before it or above it) and
// where the error is large (more than kSmallError in a channel): there a
// reduced palette draws bands or loses a level, and the mix of nearby
// colours dithering makes hides them.  A small error in a textured area is
// hidden by the texture, and carrying it whole only adds noise, so a quarter
// of it goes on.  Measured with bench/quantize_quality.py on the photographs
// at 256 colours: the whole error everywhere cost 2.9 to 4.3 dB of PSNR
// against no dithering, this 0.04 to 0.6 dB; gradients are as free of bands,
// and at 16 colours or fewer nearly every error is large.
constexpr int32_t kSmoothStep = 1;
constexpr int32_t kSmallError = 20;
constexpr int32_t kTexturedQuarters = 1;

// Rounds of k-means after the cut.  Measured on the skimage photographs: the
// gain after eight rounds is below 0.05 dB.
constexpr int kRefineRounds = 8;
// Below this many occupied 6-bit cells a palette entry, the histogram is
// rebuilt from the exact colours (there are at most 64 a cell).
constexpr size_t kCellsPerEntryForCoarse = 4;

// The sums are integers, so they stay exact whatever order the pixels come in. The mean holds
// zeros until buildHistogram fills it in at its end.
struct Cell {
    uint32_t key = 0;  // the colour or the 6-bit cell, packed red, green, blue
    uint64_t count = 0;
    uint64_t sum[3] = {};
    uint64_t sumSquares = 0;  // of red² + green² + blue² over the cell's pixels
    double mean[3] = {};
};

// Calls visit(red, green, blue) for every pixel.
template <typename Visit>
void forEachPixel(const Image& image, Visit visit) {
    const auto width = static_cast<size_t>(image.width);
    for (int32_t y = 0; y < image.height; ++y) {
        const uint8_t* row = image.row(y);
        if (image.packedBits) {
            for (size_t x = 0; x < width; ++x) {
                // The leftmost pixel is the highest bit and a set bit is black: x = 10 reads bit 5
                // of byte 1.
                const uint8_t v = (row[x >> 3] >> (7 - (x & 7))) & 1 ? 0 : 255;
                visit(v, v, v);
            }
        } else if (image.channels == 1) {
            for (size_t x = 0; x < width; ++x) visit(row[x], row[x], row[x]);
        } else {
            for (size_t x = 0; x < width; ++x) visit(row[3 * x], row[3 * x + 1], row[3 * x + 2]);
        }
    }
}

// Keeps the top six bits of each channel, giving an 18-bit key: (255, 128, 3) becomes 63, 32, 0
// and so 260096.
uint32_t coarseKey(uint32_t r, uint32_t g, uint32_t b) { return (r >> 2) << 12 | (g >> 2) << 6 | (b >> 2); }

// The squares of one colour add up to at most 195075, which fits 32 bits; the 64-bit count widens
// the products.
void addPixels(Cell* cell, uint32_t r, uint32_t g, uint32_t b, uint64_t count) {
    cell->count += count;
    cell->sum[0] += count * r;
    cell->sum[1] += count * g;
    cell->sum[2] += count * b;
    cell->sumSquares += count * (r * r + g * g + b * b);
}

// Open-addressed counts of exact colours; used only when they are few.
class ExactCounts {
public:
    // The table never grows, so capacity must be an upper bound on the distinct colours. It is
    // then at most half full, and the probing in add is sure to meet an empty slot. The size is a
    // power of two because add wraps with a mask: a capacity of 640 gives 2048 slots.
    explicit ExactCounts(size_t capacity) {
        size_t slots = 16;
        while (slots < 2 * capacity) slots *= 2;
        keys_.assign(slots, 0);
        counts_.assign(slots, 0);
    }
    // Keys are stored plus one, so that 0 can mean an empty slot and black can still be counted.
    void add(uint32_t colour) {
        size_t slot = (colour * 2654435761u) & (keys_.size() - 1);
        while (keys_[slot] != 0 && keys_[slot] != colour + 1) slot = (slot + 1) & (keys_.size() - 1);
        keys_[slot] = colour + 1;
        ++counts_[slot];
    }
    template <typename Visit>
    void forEach(Visit visit) const {
        for (size_t slot = 0; slot < keys_.size(); ++slot) {
            if (keys_[slot] != 0) visit(keys_[slot] - 1, counts_[slot]);
        }
    }

private:
    std::vector<uint32_t> keys_;
    std::vector<uint64_t> counts_;
};

// Goes over the image twice: first to see which 6-bit cells are occupied, then to collect sums by
// exact colour or by cell. With 256 colours wanted, fewer than 1024 occupied cells select the
// exact count.
std::vector<Cell> buildHistogram(const Image& image, int32_t maxColours) {
    std::vector<uint32_t> coarse(1u << 18, 0);
    forEachPixel(image, [&](uint32_t r, uint32_t g, uint32_t b) { ++coarse[coarseKey(r, g, b)]; });
    const auto occupied = static_cast<size_t>(coarse.size() - static_cast<size_t>(std::count(coarse.begin(), coarse.end(), 0u)));
    std::vector<Cell> cells;
    if (occupied < kCellsPerEntryForCoarse * static_cast<size_t>(maxColours)) {
        // A cell spans four levels on each of three axes, hence the 64 colours that bound the
        // table's capacity.
        ExactCounts exact(occupied * 64);
        forEachPixel(image, [&](uint32_t r, uint32_t g, uint32_t b) { exact.add(r << 16 | g << 8 | b); });
        exact.forEach([&](uint32_t colour, uint64_t count) {
            Cell cell;
            cell.key = colour;
            addPixels(&cell, colour >> 16, (colour >> 8) & 0xFF, colour & 0xFF, count);
            cells.push_back(cell);
        });
    } else {
        // The cells' own sums, so their means are the pixels' and not the
        // cells' centres.
        std::vector<uint32_t> slot(coarse.size(), 0);
        cells.reserve(occupied);
        for (uint32_t key = 0; key < coarse.size(); ++key) {
            if (coarse[key] == 0) continue;
            // Maps a coarse key to its position in cells, so the second pass finds its cell
            // without a search.
            slot[key] = static_cast<uint32_t>(cells.size());
            Cell cell;
            cell.key = key;
            cells.push_back(cell);
        }
        forEachPixel(image, [&](uint32_t r, uint32_t g, uint32_t b) { addPixels(&cells[slot[coarseKey(r, g, b)]], r, g, b, 1); });
    }
    // The exact table's order is its hashing's: sort so that nothing after
    // depends on it.
    std::sort(cells.begin(), cells.end(), [](const Cell& a, const Cell& b) { return a.key < b.key; });
    for (Cell& cell : cells) {
        // No division by zero: a cell exists only because at least one pixel fell into it.
        for (int c = 0; c < 3; ++c) cell.mean[c] = static_cast<double>(cell.sum[c]) / static_cast<double>(cell.count);
    }
    return cells;
}

// Running sums over a range of cells, enough to get the range's mean and squared error without
// going back to the cells.
struct Totals {
    double count = 0;
    double sum[3] = {};
    double sumSquares = 0;

    void add(const Cell& cell) {
        count += static_cast<double>(cell.count);
        for (int c = 0; c < 3; ++c) sum[c] += static_cast<double>(cell.sum[c]);
        sumSquares += static_cast<double>(cell.sumSquares);
    }
    // Sum over the pixels of the squared distance to their mean, less the
    // constant sumSquares: what a split makes larger is better.
    double fit() const { return count > 0 ? (sum[0] * sum[0] + sum[1] * sum[1] + sum[2] * sum[2]) / count : 0; }
    // For two pixels of red 0 and 10, sumSquares is 100 and fit is 10 x 10 / 2 = 50, so the error
    // is 50, which is 25 for each about the mean of 5. The max catches a difference that rounding
    // pushed just below zero.
    double error() const { return std::max(0.0, sumSquares - fit()); }
};

// A half-open range of the shared cell array. The boxes together cover the array without overlap,
// and splitBox reorders only inside its own range, so the other boxes stay valid.
struct Box {
    size_t begin, end;
    Totals totals;
};

Totals totalsOf(const std::vector<Cell>& cells, size_t begin, size_t end) {
    Totals t;
    for (size_t i = begin; i < end; ++i) t.add(cells[i]);
    return t;
}

// Splits box at the place along its widest axis that leaves the least error
// in its two halves; the second half is returned.
Box splitBox(std::vector<Cell>* cells, Box* box) {
    // The axis along which the cells' means spread most.
    double spread[3] = {};
    for (size_t i = box->begin; i < box->end; ++i) {
        const Cell& cell = (*cells)[i];
        for (int c = 0; c < 3; ++c) spread[c] += static_cast<double>(cell.count) * cell.mean[c] * cell.mean[c];
    }
    int axis = 0;
    double widest = -1;
    for (int c = 0; c < 3; ++c) {
        // The weighted sum of squares less the square of the sum over the count: the spread of the
        // means about the box's mean, not divided by the count.
        const double variance = spread[c] - box->totals.sum[c] * box->totals.sum[c] / box->totals.count;
        if (variance > widest) {
            widest = variance;
            axis = c;
        }
    }
    std::sort(cells->begin() + static_cast<ptrdiff_t>(box->begin), cells->begin() + static_cast<ptrdiff_t>(box->end),
              [axis](const Cell& a, const Cell& b) {
                  // Equal means fall back to the key, which is unique, so the order does not
                  // depend on how std::sort treats ties.
                  return a.mean[axis] != b.mean[axis] ? a.mean[axis] < b.mean[axis] : a.key < b.key;
              });
    Totals left;
    size_t bestEnd = box->begin + 1;
    double bestFit = -1;
    // Stops one short of the end so that both halves keep a cell; the box must therefore hold at
    // least two.
    for (size_t i = box->begin; i + 1 < box->end; ++i) {
        left.add((*cells)[i]);
        // Its sumSquares is left at zero, since only fit is asked of it. The two halves'
        // sumSquares add up to the same total at every cut, so the largest sum of fits is the
        // smallest error.
        Totals right;
        right.count = box->totals.count - left.count;
        for (int c = 0; c < 3; ++c) right.sum[c] = box->totals.sum[c] - left.sum[c];
        const double fit = left.fit() + right.fit();
        if (fit > bestFit) {
            bestFit = fit;
            bestEnd = i + 1;
        }
    }
    // Built before box->end moves, as it needs the old end. Both totals are summed afresh from the
    // cells, which also gives them the sumSquares that the loop above did not track for the right
    // half.
    Box second{bestEnd, box->end, totalsOf(*cells, bestEnd, box->end)};
    box->end = bestEnd;
    box->totals = totalsOf(*cells, box->begin, bestEnd);
    return second;
}

// Starts from one box over all cells and keeps splitting the one with the largest error, until
// there are enough boxes or none is left to split. The cells end up reordered, each box's lying
// together.
std::vector<Box> cutBoxes(std::vector<Cell>* cells, int32_t maxColours) {
    std::vector<Box> boxes;
    boxes.push_back(Box{0, cells->size(), totalsOf(*cells, 0, cells->size())});
    while (boxes.size() < static_cast<size_t>(maxColours)) {
        size_t worst = boxes.size();
        double worstError = 0;
        for (size_t i = 0; i < boxes.size(); ++i) {
            // A box of one cell cannot be split, so it counts as having no error, even where a
            // coarse cell holds several colours.
            const double error = boxes[i].end - boxes[i].begin >= 2 ? boxes[i].totals.error() : 0;
            if (error > worstError) {
                worstError = error;
                worst = i;
            }
        }
        if (worst == boxes.size()) break;  // every box is one colour or exact
        // splitBox has finished with the pointer into boxes and returned its result by value
        // before push_back may move the vector's storage.
        boxes.push_back(splitBox(cells, &boxes[worst]));
    }
    return boxes;
}

// Nearest of a set of points, searched outward from the query's green value
// in the points sorted by green: once the green difference alone exceeds the
// best distance, nothing further along can be nearer.
template <typename Value>
struct GreenSorted {
    // index is the point's position in the source, which sorting by green would otherwise lose.
    struct Point {
        Value v[3];
        uint32_t index;
    };
    std::vector<Point> points;

    template <typename Source>
    explicit GreenSorted(const Source& source, size_t count) {
        for (size_t i = 0; i < count; ++i) {
            points.push_back(Point{{source(i, 0), source(i, 1), source(i, 2)}, static_cast<uint32_t>(i)});
        }
        std::sort(points.begin(), points.end(), [](const Point& a, const Point& b) {
            return a.v[1] != b.v[1] ? a.v[1] < b.v[1] : a.index < b.index;
        });
    }

    // The index of the nearest point, starting at sorted position start;
    // ties go to the lower index.
    uint32_t nearest(const Value* q, size_t start) const {
        Value best = std::numeric_limits<Value>::max();
        uint32_t bestIndex = 0;
        auto consider = [&](const Point& p) {
            const Value d0 = p.v[0] - q[0], d1 = p.v[1] - q[1], d2 = p.v[2] - q[2];
            const Value d = d0 * d0 + d1 * d1 + d2 * d2;
            // Points are visited in order of green and not of index, so a tie has to compare the
            // indices.
            if (d < best || (d == best && p.index < bestIndex)) {
                best = d;
                bestIndex = p.index;
            }
        };
        size_t up = start;
        size_t down = start;
        // start equals the size when the query is greener than every point; the search then only
        // goes down.
        bool goingUp = up < points.size();
        bool goingDown = down > 0;
        while (goingUp || goingDown) {
            if (goingUp) {
                const Value d1 = points[up].v[1] - q[1];
                // Stops only when strictly greater, so that an equally near point of lower index
                // is still seen. With a best of 9 and a query green of 100, a point at green 103
                // is considered and one at 104 ends this direction.
                if (d1 * d1 > best) {
                    goingUp = false;
                } else {
                    consider(points[up]);
                    goingUp = ++up < points.size();
                }
            }
            if (goingDown) {
                const Value d1 = q[1] - points[down - 1].v[1];
                if (d1 * d1 > best) {
                    goingDown = false;
                } else {
                    consider(points[down - 1]);
                    goingDown = --down > 0;
                }
            }
        }
        return bestIndex;
    }

    // The first point whose green is not below the query's. nearest depends on this: from here the
    // green gap can only grow in either direction, whereas from another start it could stop while
    // the gap was still closing.
    size_t startFor(Value green) const {
        return static_cast<size_t>(std::lower_bound(points.begin(), points.end(), green,
                                                    [](const Point& p, Value g) { return p.v[1] < g; }) -
                                   points.begin());
    }
};

// Kept in floating point between rounds; rounding to bytes waits until choosePalette has the final
// centres.
struct Centre {
    double v[3];
};

// Lloyd's rounds over the cells, weighted by their pixel counts.  A centre
// left without cells moves to the cell worst served by its own centre.
void refine(const std::vector<Cell>& cells, std::vector<Centre>* centres) {
    const size_t k = centres->size();
    std::vector<uint32_t> owner(cells.size(), 0);
    for (int round = 0; round < kRefineRounds; ++round) {
        // A sorted copy of the centres as they stand at the start of the round, rebuilt because
        // the previous round moved them.
        GreenSorted<double> sorted([&](size_t i, int c) { return (*centres)[i].v[c]; }, k);
        std::vector<Totals> sums(k);
        // Starting at -1 records a worst cell even at cost zero. A cost of zero or less later
        // means the centre has no cell to give away.
        std::vector<double> worstCost(k, -1);
        std::vector<size_t> worstCell(k, 0);
        for (size_t i = 0; i < cells.size(); ++i) {
            const Cell& cell = cells[i];
            const uint32_t best = sorted.nearest(cell.mean, sorted.startFor(cell.mean[1]));
            owner[i] = best;
            sums[best].add(cell);
            const Centre& centre = (*centres)[best];
            double d = 0;
            for (int c = 0; c < 3; ++c) d += (cell.mean[c] - centre.v[c]) * (cell.mean[c] - centre.v[c]);
            const double cost = d * static_cast<double>(cell.count);
            if (cost > worstCost[best]) {
                worstCost[best] = cost;
                worstCell[best] = i;
            }
        }
        double moved = 0;
        std::vector<bool> taken(cells.size(), false);
        for (size_t j = 0; j < k; ++j) {
            Centre& centre = (*centres)[j];
            if (sums[j].count > 0) {
                for (int c = 0; c < 3; ++c) {
                    // The weighted mean comes from the cells' own sums, so it is the mean of the
                    // pixels themselves.
                    const double next = sums[j].sum[c] / sums[j].count;
                    moved = std::max(moved, std::fabs(next - centre.v[c]));
                    centre.v[c] = next;
                }
                continue;
            }
            // The centre of the largest error, among those not given away yet.
            size_t from = k;
            for (size_t m = 0; m < k; ++m) {
                if (worstCost[m] > 0 && !taken[worstCell[m]] && (from == k || worstCost[m] > worstCost[from])) from = m;
            }
            // Every remaining cell already sits on its centre, so the empty centre stays where it
            // is.
            if (from == k) continue;
            taken[worstCell[from]] = true;
            for (int c = 0; c < 3; ++c) centre.v[c] = cells[worstCell[from]].mean[c];
            // Takes this centre out of the choice, so a second empty centre in the same round goes
            // elsewhere.
            worstCost[from] = 0;
            // Far above the stopping threshold: a relocated centre needs another round, if one is
            // left, to gather its cells.
            moved = 256;
        }
        if (moved < 0.05) break;
    }
}

// Rounds half away from zero, as lround does, without calling into libm: a
// converter that never quantises then need not load it.
uint8_t toSample(double v) {
    const double clamped = std::clamp(v, 0.0, 255.0);
    const auto whole = static_cast<int>(clamped);
    return static_cast<uint8_t>(clamped - whole >= 0.5 ? whole + 1 : whole);
}

}  // namespace

QuantPalette choosePalette(const Image& image, int32_t maxColours) {
    // The upper limit lets every palette index fit a byte.
    maxColours = std::clamp(maxColours, 2, 256);
    QuantPalette palette;
    if (image.width <= 0 || image.height <= 0) return palette;
    std::vector<Cell> cells = buildHistogram(image, maxColours);
    const std::vector<Box> boxes = cutBoxes(&cells, maxColours);
    std::vector<Centre> centres;
    for (const Box& box : boxes) {
        Centre centre{};
        // Every box holds at least one cell, and every cell a pixel, so the count is not zero.
        for (int c = 0; c < 3; ++c) centre.v[c] = box.totals.sum[c] / box.totals.count;
        centres.push_back(centre);
    }
    refine(cells, &centres);
    std::vector<uint32_t> colours;
    for (const Centre& centre : centres) {
        colours.push_back(uint32_t{toSample(centre.v[0])} << 16 | uint32_t{toSample(centre.v[1])} << 8 |
                          toSample(centre.v[2]));
    }
    // Sorting by red, then green, then blue makes the palette's order independent of the cuts, and
    // brings together centres that rounded to the same colour. Greys of 10.2 and 10.4 both become
    // 10 and leave one entry, so the palette can be smaller than maxColours.
    std::sort(colours.begin(), colours.end());
    colours.erase(std::unique(colours.begin(), colours.end()), colours.end());
    palette.count = static_cast<int32_t>(colours.size());
    for (size_t i = 0; i < colours.size(); ++i) {
        palette.rgb[i][0] = static_cast<uint8_t>(colours[i] >> 16);
        palette.rgb[i][1] = static_cast<uint8_t>(colours[i] >> 8);
        palette.rgb[i][2] = static_cast<uint8_t>(colours[i]);
    }
    return palette;
}

namespace {
// Tied to the shift in find, which keeps the top 16 bits of a 32-bit hash; change both together.
constexpr size_t kCacheSlots = 1 << 16;
}

// Divides the colour cube into equal cells and lists for each the entries that can be nearest to
// some colour in it. The smallest farthest distance is the bound: one entry is at least that near
// to the whole cell, so an entry whose nearest distance exceeds it cannot win. On one axis, for a
// cell over 0 to 15 and entries at 10, 20 and 40, the bound is 100; the nearest distances are 0,
// 25 and 625, so 40 is dropped.
NearestColour::NearestColour(const QuantPalette& palette)
    : cacheKeys_(kCacheSlots, 0), cacheValues_(kCacheSlots, 0) {
    constexpr int32_t kSide = 256 >> kCellBits;  // levels a cell spans on each axis
    constexpr int32_t kMask = (1 << kCellBits) - 1;
    for (int32_t cell = 0; cell < kCells; ++cell) {
        // The cell's lowest corner. The cell number holds the red, green and blue parts from high
        // to low, and search must pack them the same way.
        const int32_t low[3] = {(cell >> (2 * kCellBits)) * kSide, ((cell >> kCellBits) & kMask) * kSide,
                                (cell & kMask) * kSide};
        auto farthest = [&](const uint8_t* rgb) {
            int32_t d = 0;
            for (int c = 0; c < 3; ++c) {
                const int32_t far = std::max(rgb[c] - low[c], low[c] + kSide - 1 - rgb[c]);
                d += far * far;
            }
            return d;
        };
        auto nearest = [&](const uint8_t* rgb) {
            int32_t d = 0;
            for (int c = 0; c < 3; ++c) {
                // Zero on an axis where the entry lies within the cell's range, else the distance
                // to the closer edge.
                const int32_t gap = rgb[c] < low[c] ? low[c] - rgb[c] : rgb[c] > low[c] + kSide - 1 ? rgb[c] - low[c] - kSide + 1 : 0;
                d += gap * gap;
            }
            return d;
        };
        int32_t bound = std::numeric_limits<int32_t>::max();
        for (int32_t i = 0; i < palette.count; ++i) bound = std::min(bound, farthest(palette.rgb[i]));
        cellStart_[cell] = static_cast<uint32_t>(candidates_.size());
        for (int32_t i = 0; i < palette.count; ++i) {
            // Equality is kept so that tied entries all reach search, which then picks the same
            // index as a search of the whole palette.
            if (nearest(palette.rgb[i]) <= bound) {
                candidates_.push_back(Entry{palette.rgb[i][0], palette.rgb[i][1], palette.rgb[i][2], static_cast<uint8_t>(i)});
            }
        }
    }
    // One start past the last cell, so that search can read the end of any cell's list as the next
    // one's start.
    cellStart_[kCells] = static_cast<uint32_t>(candidates_.size());
}

uint8_t NearestColour::search(int32_t red, int32_t green, int32_t blue) const {
    constexpr int32_t kShift = 8 - kCellBits;
    const int32_t cell = (red >> kShift) << (2 * kCellBits) | (green >> kShift) << kCellBits | (blue >> kShift);
    int32_t best = std::numeric_limits<int32_t>::max();
    uint8_t bestIndex = 0;
    // In index order: the first of equally near entries wins.
    for (uint32_t i = cellStart_[cell]; i < cellStart_[cell + 1]; ++i) {
        const Entry& e = candidates_[i];
        const int32_t dr = e.red - red, dg = e.green - green, db = e.blue - blue;
        const int32_t d = dr * dr + dg * dg + db * db;
        if (d < best) {
            best = d;
            bestIndex = e.index;
        }
    }
    return bestIndex;
}

// Each colour has one cache slot, and a different colour with the same slot simply overwrites it.
// Keys are stored plus one, so a zeroed slot never passes for black. Even a lookup may write the
// cache, so one object must not serve two threads at once.
uint8_t NearestColour::find(uint8_t red, uint8_t green, uint8_t blue) {
    const uint32_t colour = uint32_t{red} << 16 | uint32_t{green} << 8 | blue;
    const size_t slot = (colour * 2654435761u) >> 16;
    if (cacheKeys_[slot] == colour + 1) return cacheValues_[slot];
    const uint8_t index = search(red, green, blue);
    cacheKeys_[slot] = colour + 1;
    cacheValues_[slot] = index;
    return index;
}

RowQuantizer::RowQuantizer(const QuantPalette& palette, int32_t width, bool dither)
    : nearest_(palette), palette_(palette), width_(width), dither_(dither) {
    if (dither_) {
        thisError_.assign(3 * (static_cast<size_t>(width) + 2), 0);
        nextError_.assign(thisError_.size(), 0);
        above_.assign(3 * static_cast<size_t>(width), 0);
    }
}

// Clears what earlier rows left behind, so the next row is treated as the first: scanned left to
// right with no error carried in. Without dithering the error rows are empty and the fills do
// nothing.
void RowQuantizer::restart() {
    row_ = 0;
    std::fill(thisError_.begin(), thisError_.end(), 0);
    std::fill(nextError_.begin(), nextError_.end(), 0);
}

void RowQuantizer::mapRow(const uint8_t* samples, int32_t channels, uint8_t* indices) {
    const auto width = static_cast<ptrdiff_t>(width_);
    const ptrdiff_t step = channels == 1 ? 1 : 3;
    const ptrdiff_t green = channels == 1 ? 0 : 1;
    const ptrdiff_t blue = channels == 1 ? 0 : 2;
    if (!dither_) {
        uint32_t last = 0xFFFFFFFF;
        uint8_t lastIndex = 0;
        for (ptrdiff_t x = 0; x < width; ++x) {
            const uint8_t* s = samples + x * step;
            const uint32_t colour = uint32_t{s[0]} << 16 | uint32_t{s[green]} << 8 | s[blue];
            if (colour != last) {
                last = colour;
                lastIndex = nearest_.find(s[0], s[green], s[blue]);
            }
            indices[x] = lastIndex;
        }
        ++row_;
        return;
    }
    const bool forward = (row_ & 1) == 0;
    const ptrdiff_t dir = forward ? 1 : -1;
    // Error slots are offset by one pixel, so x - 1 and x + 1 exist at the ends.
    int32_t* here = thisError_.data() + 3;
    int32_t* below = nextError_.data() + 3;
    for (ptrdiff_t i = 0; i < width; ++i) {
        const ptrdiff_t x = forward ? i : width - 1 - i;
        const uint8_t* s = samples + x * step;
        const int32_t sample[3] = {s[0], s[green], s[blue]};
        uint8_t wanted[3];
        for (int c = 0; c < 3; ++c) {
            wanted[c] = static_cast<uint8_t>(std::clamp(sample[c] + ((here[3 * x + c] + 8) >> 4), 0, 255));
        }
        const uint8_t index = nearest_.find(wanted[0], wanted[1], wanted[2]);
        indices[x] = index;
        // How far the picture moves here: against the pixel before in this
        // row's direction and the one above.
        int32_t activity = 0;
        const uint8_t* previous = samples + (x - dir) * step;
        const ptrdiff_t offsets[3] = {0, green, blue};
        for (int c = 0; c < 3; ++c) {
            if (i > 0) activity = std::max(activity, std::abs(sample[c] - previous[offsets[c]]));
            if (row_ > 0) activity = std::max(activity, std::abs(sample[c] - int32_t{above_[3 * x + c]}));
        }
        int32_t largest = 0;
        for (int c = 0; c < 3; ++c) largest = std::max(largest, std::abs(wanted[c] - int32_t{palette_.rgb[index][c]}));
        const int32_t quarters = activity <= kSmoothStep || largest > kSmallError ? 4 : kTexturedQuarters;
        for (int c = 0; c < 3; ++c) {
            const int32_t error = (quarters * (wanted[c] - palette_.rgb[index][c])) / 4;
            here[3 * (x + dir) + c] += 7 * error;
            below[3 * (x - dir) + c] += 3 * error;
            below[3 * x + c] += 5 * error;
            below[3 * (x + dir) + c] += error;
        }
    }
    for (ptrdiff_t x = 0; x < width; ++x) {
        const uint8_t* s = samples + x * step;
        above_[3 * x] = s[0];
        above_[3 * x + 1] = s[green];
        above_[3 * x + 2] = s[blue];
    }
    std::swap(thisError_, nextError_);
    std::fill(nextError_.begin(), nextError_.end(), 0);
    ++row_;
}

}  // namespace rashost
