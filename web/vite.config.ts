/// <reference types="vitest/config" />
import { defineConfig } from "vite";
import react from "@vitejs/plugin-react";
import tailwindcss from "@tailwindcss/vite";

// The build is embedded in corvane, which serves it from the root. CMake
// passes --outDir so each build tree gets its own copy.
export default defineConfig({
  plugins: [react(), tailwindcss()],
  build: {
    // One script module and one stylesheet; no inline data URLs, which the
    // page's Content-Security-Policy would refuse for scripts.
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    chunkSizeWarningLimit: 4096,
  },
  test: {
    environment: "node",
    include: ["src/**/*.test.ts"],
  },
});
