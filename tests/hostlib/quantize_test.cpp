// Colour reduction: the palette it chooses, the exactness of its nearest
// colour search, and what dithering keeps.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "quantize.h"

namespace {

using rashost::Image;
using rashost::QuantPalette;

// The samples are interleaved, three to a pixel, row after row. Nothing here checks that there are
// width * height * 3 of them; the caller must see to it.
Image rgbImage(int32_t width, int32_t height, std::vector<uint8_t> samples) {
    Image image;
    image.width = width;
    image.height = height;
    image.channels = 3;
    image.samples = std::move(samples);
    return image;
}

// Squared distance over three channels. The bytes are promoted to int before the subtraction, so a
// negative difference is fine, and the largest result, 3 * 255 * 255 = 195075, fits easily.
int32_t distance(const uint8_t* a, const uint8_t* b) {
    int32_t d = 0;
    for (int c = 0; c < 3; ++c) d += (a[c] - b[c]) * (a[c] - b[c]);
    return d;
}

// A smooth picture with noise, like a photograph's: colour gradients across
// and down, and a disc.
Image photoLike(int32_t width, int32_t height) {
    // A fixed seed repeats the picture from run to run. The standard leaves the algorithm of
    // normal_distribution to the library, so the noise can differ between platforms, and limits on
    // the error need some slack.
    std::mt19937 random(7);
    std::normal_distribution<double> noise(0, 6);
    std::vector<uint8_t> samples;
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) {
            // The disc has a radius of a quarter of the width. At 160 by 120 its centre is (53,
            // 60) and its radius 40.
            const bool disc = (x - width / 3) * (x - width / 3) + (y - height / 2) * (y - height / 2) < width * width / 16;
            const double rgb[3] = {disc ? 200.0 : 255.0 * x / width, disc ? 60.0 : 255.0 * y / height,
                                   disc ? 90.0 : 128.0 + 100.0 * (x - y) / width};
            // Noise can push a value below 0 or above 255, and converting such a double to a byte
            // is undefined, so it is clamped first.
            for (const double v : rgb) samples.push_back(static_cast<uint8_t>(std::clamp(v + noise(random), 0.0, 255.0)));
        }
    }
    return rgbImage(width, height, samples);
}

double meanSquaredError(const Image& image, const QuantPalette& palette, bool dither) {
    rashost::RowQuantizer quantizer(palette, image.width, dither);
    std::vector<uint8_t> indices(static_cast<size_t>(image.width));
    double sum = 0;
    for (int32_t y = 0; y < image.height; ++y) {
        quantizer.mapRow(image.row(y), 3, indices.data());
        for (int32_t x = 0; x < image.width; ++x) sum += distance(image.row(y) + 3 * x, palette.rgb[indices[static_cast<size_t>(x)]]);
    }
    return sum / (3.0 * image.width * image.height);
}

TEST(ChoosePalette, KeepsTheColoursOfAnImageThatFits) {
    std::vector<uint8_t> samples;
    const uint8_t colours[5][3] = {{250, 3, 3}, {251, 3, 3}, {0, 0, 0}, {10, 200, 30}, {255, 255, 255}};
    for (int i = 0; i < 50; ++i) samples.insert(samples.end(), colours[i % 5], colours[i % 5] + 3);
    const QuantPalette palette = rashost::choosePalette(rgbImage(50, 1, samples), 16);
    ASSERT_EQ(palette.count, 5);
    // Sorted by colour.
    const uint8_t sorted[5][3] = {{0, 0, 0}, {10, 200, 30}, {250, 3, 3}, {251, 3, 3}, {255, 255, 255}};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(distance(palette.rgb[i], sorted[i]), 0) << "entry " << i;
    }
}

TEST(ChoosePalette, FindsTheCentresOfClusters) {
    // Four clusters of many colours each, of unequal sizes: four entries
    // land on their means.
    const int centres[4][3] = {{30, 30, 200}, {220, 40, 40}, {40, 220, 40}, {128, 128, 128}};
    std::mt19937 random(3);
    std::uniform_int_distribution<int> spread(-6, 6);
    std::vector<uint8_t> samples;
    double sums[4][3] = {};
    int counts[4] = {};
    for (int i = 0; i < 4000; ++i) {
        const int k = i % 10 < 5 ? 0 : i % 10 < 8 ? 1 : i % 10 < 9 ? 2 : 3;
        ++counts[k];
        for (int c = 0; c < 3; ++c) {
            const int v = centres[k][c] + spread(random);
            sums[k][c] += v;
            samples.push_back(static_cast<uint8_t>(v));
        }
    }
    const QuantPalette palette = rashost::choosePalette(rgbImage(4000, 1, samples), 4);
    ASSERT_EQ(palette.count, 4);
    for (int k = 0; k < 4; ++k) {
        uint8_t mean[3];
        for (int c = 0; c < 3; ++c) mean[c] = static_cast<uint8_t>(sums[k][c] / counts[k] + 0.5);
        int32_t nearest = 1 << 30;
        for (int i = 0; i < 4; ++i) nearest = std::min(nearest, distance(palette.rgb[i], mean));
        EXPECT_LE(nearest, 1) << "cluster " << k;
    }
}

TEST(ChoosePalette, BeatsUniformLevelsOnAPhotographLikeImage) {
    // The 2 x 4 x 2 and 8 x 8 x 4 uniform levels rasconv used before give
    // mean squared errors of about 4500 and 220 on this picture; the chosen
    // palettes about 180 and 20.
    const Image image = photoLike(160, 120);
    const double at16 = meanSquaredError(image, rashost::choosePalette(image, 16), false);
    const double at256 = meanSquaredError(image, rashost::choosePalette(image, 256), false);
    EXPECT_LT(at16, 250);
    EXPECT_LT(at256, 30);
    // Dithering trades squared error for the look of the mean colour.
    EXPECT_LT(meanSquaredError(image, rashost::choosePalette(image, 16), true), 2 * at16);
}

TEST(ChoosePalette, GreyImagesGetGreyEntries) {
    Image image;
    image.width = 256;
    image.height = 2;
    image.channels = 1;
    for (int i = 0; i < 512; ++i) image.samples.push_back(static_cast<uint8_t>(i % 256));
    const QuantPalette palette = rashost::choosePalette(image, 16);
    ASSERT_EQ(palette.count, 16);
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(palette.rgb[i][0], palette.rgb[i][1]);
        EXPECT_EQ(palette.rgb[i][1], palette.rgb[i][2]);
        // A uniform ramp's best 16 levels are evenly spaced, 16 apart.
        EXPECT_NEAR(palette.rgb[i][0], 16 * i + 7.5, 2) << "entry " << i;
    }
}

TEST(NearestColour, AgreesWithASearchOfEveryEntry) {
    std::mt19937 random(11);
    std::uniform_int_distribution<int> sample(0, 255);
    for (const int32_t size : {2, 16, 100, 256}) {
        QuantPalette palette;
        palette.count = size;
        for (int32_t i = 0; i < size; ++i) {
            for (int c = 0; c < 3; ++c) palette.rgb[i][c] = static_cast<uint8_t>(sample(random) & (size == 256 ? 0xF0 : 0xFF));
        }
        rashost::NearestColour nearest(palette);
        for (int q = 0; q < 5000; ++q) {
            const uint8_t colour[3] = {static_cast<uint8_t>(sample(random)), static_cast<uint8_t>(sample(random)),
                                       static_cast<uint8_t>(sample(random))};
            int32_t best = 0;
            for (int32_t i = 1; i < size; ++i) {
                if (distance(palette.rgb[i], colour) < distance(palette.rgb[best], colour)) best = i;
            }
            // Twice: the second answer comes from the cache.
            for (int pass = 0; pass < 2; ++pass) {
                const uint8_t found = nearest.find(colour[0], colour[1], colour[2]);
                ASSERT_EQ(found, best) << "palette of " << size << ", query " << q;
            }
        }
    }
}

TEST(RowQuantizer, DitheringKeepsTheMeanColourOfAFlatArea) {
    QuantPalette palette;
    palette.count = 2;
    const uint8_t red[3] = {200, 0, 0}, blue[3] = {0, 0, 200};
    std::copy(red, red + 3, palette.rgb[0]);
    std::copy(blue, blue + 3, palette.rgb[1]);
    // A colour a quarter of the way from red to blue.
    const Image image = rgbImage(40, 40, [] {
        std::vector<uint8_t> s;
        for (int i = 0; i < 1600; ++i) s.insert(s.end(), {150, 0, 50});
        return s;
    }());
    for (const bool dither : {false, true}) {
        rashost::RowQuantizer quantizer(palette, image.width, dither);
        std::vector<uint8_t> indices(40);
        int blues = 0;
        for (int32_t y = 0; y < image.height; ++y) {
            quantizer.mapRow(image.row(y), 3, indices.data());
            for (const uint8_t i : indices) blues += i;
        }
        EXPECT_NEAR(blues, dither ? 400 : 0, dither ? 8 : 0) << (dither ? "dithered" : "plain");
    }
}

}  // namespace
