import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { deferred, fakeShell } from "../test/fakeShell";
import { GraphicsDialog } from "./GraphicsDialog";
import { InstallLocationDialog } from "./InstallLocationDialog";

const flush = () =>
  act(async () => {
    for (let i = 0; i < 20; i++) await Promise.resolve();
  });
afterEach(cleanup);

describe("InstallLocationDialog", () => {
  const open = (changingPath = false) => {
    const onConfirm = vi.fn();
    const onCancel = vi.fn();
    render(<InstallLocationDialog defaultPath="C:\TirnelV2" changingPath={changingPath} onConfirm={onConfirm} onCancel={onCancel} />);
    const field = screen.getByRole("textbox", { name: "Game folder" }) as HTMLInputElement;
    return { onConfirm, onCancel, field };
  };

  it("confirms the trimmed text and ignores a blank one", () => {
    const { onConfirm, field } = open();
    expect(document.activeElement).toBe(field);
    fireEvent.change(field, { target: { value: "   " } });
    fireEvent.click(screen.getByRole("button", { name: "Install here" }));
    expect(onConfirm).not.toHaveBeenCalled();
    expect(screen.getByRole("dialog", { name: "Choose install location" })).toBeTruthy();
    fireEvent.change(field, { target: { value: " \tD:\\Games\\Tirnel  " } });
    fireEvent.click(screen.getByRole("button", { name: "Install here" }));
    expect(onConfirm).toHaveBeenCalledWith("D:\\Games\\Tirnel");
  });

  it("takes a browsed folder; a cancelled or failed picker leaves the text", async () => {
    const answers = [() => null, () => Promise.reject("dialog unavailable"), () => "F:\\Picked"];
    const shell = fakeShell({ "plugin:dialog|open": () => answers.shift()!() });
    const { field, onCancel } = open(true);
    fireEvent.change(field, { target: { value: "E:\\Typed" } });
    for (const expected of ["E:\\Typed", "E:\\Typed", "F:\\Picked"]) {
      fireEvent.click(screen.getByRole("button", { name: "Browse" }));
      await flush();
      expect(field.value).toBe(expected);
    }
    expect(shell.callsOf("plugin:dialog|open")[0].args).toEqual({
      options: { directory: true, multiple: false, defaultPath: "E:\\Typed", title: "Choose install location" },
    });
    fireEvent.keyDown(field, { key: "Escape" });
    expect(screen.getByRole("dialog", { name: "Change game folder" })).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Cancel" }));
    expect(onCancel).toHaveBeenCalledTimes(1);
  });
});

describe("GraphicsDialog", () => {
  const setup = (stored: unknown) => {
    const saves: unknown[] = [];
    const shell = fakeShell({
      get_graphics_profile: () => stored,
      set_graphics_profile: ({ profile }) => {
        saves.push(profile);
        return null;
      },
    });
    const onBusyChange = vi.fn();
    render(<GraphicsDialog disabled={false} onBusyChange={onBusyChange} />);
    return { shell, saves, onBusyChange };
  };
  const status = () => screen.getByRole("status", { hidden: true }).textContent;
  const select = () => screen.getByRole("combobox", { name: "Graphics profile", hidden: true }) as HTMLSelectElement;
  const press = (name: string) => fireEvent.click(screen.getByRole("button", { name, hidden: true }));

  it("shows the stored profile, marks an unsaved choice and saves it", async () => {
    const { saves, onBusyChange } = setup(null);
    press("Graphics");
    expect(status()).toBe("Loading settings…");
    expect(onBusyChange).toHaveBeenLastCalledWith(true);
    await flush();
    expect(select().value).toBe("");
    expect(
      screen.getByText("Keep your existing graphics choices. On a fresh installation, the game chooses its initial settings."),
    ).toBeTruthy();
    expect(status()).toBe("");
    fireEvent.change(select(), { target: { value: "high" } });
    expect(status()).toBe("Unsaved selection");
    expect(screen.getByText("Matches High in the game. Higher detail with an 87% render scale.")).toBeTruthy();
    fireEvent.change(select(), { target: { value: "" } });
    expect(status()).toBe("");
    press("Reset to default");
    await flush();
    expect(select().value).toBe("medium");
    expect(status()).toBe("Saved. Your choice will take effect when you press Play.");
    fireEvent.change(select(), { target: { value: "" } });
    press("Save profile");
    await flush();
    expect(saves).toEqual(["medium", null]);
    press("Close");
    expect(onBusyChange).toHaveBeenLastCalledWith(false);
  });

  it("keeps a failed save unsaved and shows the text as an alert", async () => {
    const { shell } = setup("low");
    shell.handlers.set_graphics_profile = () => Promise.reject("io: Access is denied. (os error 5)");
    press("Graphics");
    await flush();
    fireEvent.change(select(), { target: { value: "ultra-high" } });
    press("Save profile");
    await flush();
    expect(screen.getByRole("alert", { hidden: true }).textContent).toBe("io: Access is denied. (os error 5)");
    expect(status()).toBe("Unsaved selection");
  });

  it("refuses Escape while saving, then closes; reopening reads the stored value again", async () => {
    const { shell, onBusyChange } = setup("high");
    const saving = deferred();
    shell.handlers.set_graphics_profile = () => saving.promise;
    press("Graphics");
    await flush();
    fireEvent.change(select(), { target: { value: "low" } });
    press("Save profile");
    expect(status()).toBe("Saving…");
    expect(select().disabled).toBe(true);
    fireEvent.keyDown(document.body, { key: "Escape" });
    expect(onBusyChange).toHaveBeenLastCalledWith(true);
    saving.resolve(null);
    await flush();
    fireEvent.keyDown(document.body, { key: "Escape" });
    expect(onBusyChange).toHaveBeenLastCalledWith(false);
    shell.handlers.get_graphics_profile = () => Promise.reject("json: bad settings");
    press("Graphics");
    await flush();
    expect(select().value).toBe("low");
    expect(screen.getByRole("alert", { hidden: true }).textContent).toBe("json: bad settings");
    expect(shell.callsOf("get_graphics_profile")).toHaveLength(2);
  });
});
