import { render, screen } from "@testing-library/react";
import App from "./App.jsx";

test("renders the root view", () => {
  render(<App />);
  expect(screen.getByText("Norvane")).toBeInTheDocument();
});
