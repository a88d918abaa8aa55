import { expect, test } from "vitest";
import { render } from "@testing-library/react";
import UiIcon from "./UiIcon.jsx";

test.each([
  ["plus", 1],
  ["sync", 2],
  ["unknown", 0],
  ["constructor", 0],
  ["toString", 0],
])("icon %j draws %i shapes in an 18 px outline image", (name, shapes) => {
  const { container } = render(<UiIcon name={name} />);
  const svg = container.querySelector("svg.ui-icon");
  expect(svg).toHaveAttribute("viewBox", "0 0 20 20");
  expect(svg).toHaveAttribute("aria-hidden", "true");
  expect(svg.children).toHaveLength(shapes);
  expect(console.error).not.toHaveBeenCalled();
});
