// The page: files chosen or dropped are shown, described and converted with
// window.rasfilter, each in a card of its own.
"use strict";

(function () {
  const rasfilter = window.rasfilter;
  const cards = document.getElementById("cards");
  const status = document.getElementById("status");
  const chooser = document.getElementById("files");
  const drop = document.getElementById("drop");

  const kRasterMagic = [0x59, 0xa6, 0x6a, 0x95];
  const isRaster = (bytes) => bytes.length >= 4 && kRasterMagic.every((b, i) => bytes[i] === b);

  function element(tag, attributes, children) {
    const node = document.createElement(tag);
    for (const [key, value] of Object.entries(attributes || {})) {
      if (key === "text") node.textContent = value;
      else node.setAttribute(key, value);
    }
    for (const child of children || []) node.appendChild(child);
    return node;
  }

  function download(bytes, name, type) {
    const link = element("a", { href: URL.createObjectURL(new Blob([bytes], { type })), download: name });
    document.body.appendChild(link);
    link.click();
    link.remove();
    setTimeout(() => URL.revokeObjectURL(link.href), 1000);
  }

  const stem = (name) => name.replace(/\.[^.]*$/, "") || name;

  // The shared controls for writing a raster file.
  // Whether this build of rasconv takes --colors, from its --help.
  let hasColours = false;

  function encodeControls() {
    const depth = element("select", { "aria-label": "depth" }, [
      element("option", { value: "", text: "natural depth" }),
      ...[1, 4, 8, 24, 32].map((d) => element("option", { value: String(d), text: d + "-bit" })),
    ]);
    const rle = element("input", { type: "checkbox", "aria-label": "byte-run encoded" });
    const quantize = element("input", { type: "checkbox", "aria-label": "reduce colours" });
    const dither = element("input", { type: "checkbox", "aria-label": "dither" });
    const colours = element("input", { type: "number", min: "2", max: "256", placeholder: "colours" });
    const box = element("span", { class: "controls" }, [
      depth,
      element("label", {}, [rle, document.createTextNode(" byte-run")]),
      element("label", {}, [quantize, document.createTextNode(" reduce colours")]),
      element("label", {}, [dither, document.createTextNode(" dither")]),
    ]);
    if (hasColours) box.appendChild(colours);
    return {
      box,
      options: () => ({
        depth: depth.value ? Number(depth.value) : 0,
        rle: rle.checked,
        quantize: quantize.checked || dither.checked || (hasColours && colours.value !== ""),
        dither: dither.checked,
        colors: hasColours && colours.value !== "" ? Number(colours.value) : 0,
      }),
    };
  }

  function showImage(card, image) {
    const canvas = element("canvas", { width: String(image.width), height: String(image.height) });
    canvas.getContext("2d").putImageData(new ImageData(image.rgba, image.width, image.height), 0, 0);
    const view = element("div", { class: "view" }, [canvas]);
    let fitted = true;
    // Fitted: as large as the card's width and most of the window's height
    // allow, up or down; 1:1: one image pixel a screen pixel.
    const layout = () => {
      const scale = fitted
        ? Math.min(view.clientWidth / image.width, (window.innerHeight * 0.45) / image.height)
        : 1 / window.devicePixelRatio;
      canvas.style.width = Math.max(1, Math.floor(image.width * scale)) + "px";
      canvas.style.height = Math.max(1, Math.floor(image.height * scale)) + "px";
    };
    const zoom = element("button", { type: "button", text: "1:1" });
    zoom.onclick = () => {
      fitted = !fitted;
      zoom.textContent = fitted ? "1:1" : "fit";
      layout();
    };
    card.appendChild(view);
    layout();
    window.addEventListener("resize", layout);
    return { canvas, zoom };
  }

  function showError(card, error) {
    card.appendChild(element("p", { class: "error", text: error.message }));
  }

  async function busy(card, what, work) {
    const progress = element("div", { class: "busy" }, [element("progress", {}), document.createTextNode(" " + what)]);
    card.appendChild(progress);
    const started = performance.now();
    try {
      return await work();
    } finally {
      progress.remove();
      status.textContent = what + ": " + Math.round(performance.now() - started) + " ms";
    }
  }

  async function openRaster(card, name, bytes) {
    let image;
    try {
      image = await busy(card, "decoding " + name, () => rasfilter.decode(bytes, name));
    } catch (error) {
      showError(card, error);
      const words = await rasfilter.describe(bytes, name);
      if (words.check.trim()) card.appendChild(element("pre", { class: "check", text: words.check }));
      return;
    }
    const { canvas, zoom } = showImage(card, image);
    const words = await rasfilter.describe(bytes, name);
    const png = element("button", { type: "button", text: "Download PNG" });
    png.onclick = () => canvas.toBlob((blob) => download(blob, stem(name) + ".png", "image/png"), "image/png");
    const controls = encodeControls();
    const again = element("button", { type: "button", text: "Download raster file" });
    again.onclick = async () => {
      try {
        const out = await busy(card, "writing " + name, () => rasfilter.convert(bytes, controls.options(), name));
        download(out, stem(name) + "-converted.ras", "image/x-sun-raster");
      } catch (error) {
        showError(card, error);
      }
    };
    card.appendChild(element("div", { class: "actions" }, [zoom, png, controls.box, again]));
    if (image.warnings) card.appendChild(element("p", { class: "warning", text: image.warnings }));
    card.appendChild(element("pre", { class: "info", text: words.info }));
    card.appendChild(element("pre", { class: "check", text: words.check }));
  }

  async function openPicture(card, name, file) {
    let image;
    try {
      const bitmap = await createImageBitmap(file, { colorSpaceConversion: "none", premultiplyAlpha: "none" });
      const canvas = new OffscreenCanvas(bitmap.width, bitmap.height);
      const context = canvas.getContext("2d");
      context.drawImage(bitmap, 0, 0);
      const data = context.getImageData(0, 0, bitmap.width, bitmap.height);
      image = { width: data.width, height: data.height, rgba: data.data };
    } catch (error) {
      showError(card, new Error(name + ": the browser cannot read it as a picture"));
      return;
    }
    showImage(card, image);
    const controls = encodeControls();
    const write = element("button", { type: "button", text: "Download raster file" });
    write.onclick = async () => {
      try {
        const out = await busy(card, "writing " + name, () => rasfilter.encode(image, controls.options()));
        download(out, stem(name) + ".ras", "image/x-sun-raster");
      } catch (error) {
        showError(card, error);
      }
    };
    card.appendChild(element("div", { class: "actions" }, [controls.box, write]));
  }

  async function open(file) {
    const card = element("section", { class: "card" }, [element("h2", { text: file.name })]);
    cards.prepend(card);
    const bytes = new Uint8Array(await file.arrayBuffer());
    if (isRaster(bytes)) await openRaster(card, file.name, bytes);
    else if (/^image\/(png|jpeg)$/.test(file.type) || /\.(png|jpe?g)$/i.test(file.name)) {
      await openPicture(card, file.name, file);
    } else {
      // Not a raster file by its first bytes: rasconv says what it is.
      await openRaster(card, file.name, bytes);
    }
  }

  async function openAll(files) {
    for (const file of files) {
      try {
        await open(file);
      } catch (error) {
        status.textContent = file.name + ": " + error.message;
      }
    }
  }

  chooser.onchange = () => openAll(Array.from(chooser.files));
  for (const event of ["dragenter", "dragover"]) {
    drop.addEventListener(event, (e) => {
      e.preventDefault();
      drop.classList.add("over");
    });
  }
  drop.addEventListener("dragleave", () => drop.classList.remove("over"));
  drop.addEventListener("drop", (e) => {
    e.preventDefault();
    drop.classList.remove("over");
    openAll(Array.from(e.dataTransfer.files));
  });

  rasfilter.ready.then(
    async () => {
      hasColours = (await rasfilter.options()).includes("--colors");
      status.textContent = "ready: nothing you open leaves this page";
      document.body.dataset.ready = "true";
    },
    (error) => {
      status.textContent = error.message;
    }
  );
})();
