// Runs synchronously in <head> before the first paint (a separate file, since the page's policy
// allows no inline script): sets the theme and the zoom the user had last time.
import { applyTextScale, applyTheme, chooseTheme, parseTextScale, readStored, systemPrefersDark, TEXT_SCALE_KEY, THEME_KEY } from "./theme";

const root = document.documentElement;
applyTheme(root, chooseTheme(readStored(THEME_KEY), systemPrefersDark()));
applyTextScale(root, parseTextScale(readStored(TEXT_SCALE_KEY)));
