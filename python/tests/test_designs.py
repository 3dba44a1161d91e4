"""Designs files, the design checker and design ids from Python."""

import numpy as np
import pytest

import velmora

BUILT_IN = velmora.built_in_design()


def test_built_in_design_is_the_one_a_detector_without_designs_finds():
    assert BUILT_IN.dtype == np.bool_ and BUILT_IN.shape == (5, 5)
    assert velmora.design_id(BUILT_IN) == 89
    frame = np.full((200, 200), 255, np.uint8)
    frame[55:145, 55:145] = velmora.draw_marker(BUILT_IN, 10)
    assert [(m.id, m.design) for m in velmora.Detector().detect(frame)] == [(89, 0)]
    # A new array each call: changing one leaves the next alone.
    mine = velmora.built_in_design()
    mine[:] = False
    np.testing.assert_array_equal(velmora.built_in_design(), BUILT_IN)


def test_write_then_read_gives_the_same_designs(tmp_path):
    designs = [BUILT_IN, np.eye(3, dtype=bool), velmora.MarkerDesign(2, [True, False, False, False])]
    path = tmp_path / "mine.json"
    velmora.write_designs(path, designs)
    back = velmora.read_designs(path)
    assert [d.dtype for d in back] == [np.bool_] * 3
    np.testing.assert_array_equal(back[0], BUILT_IN)
    np.testing.assert_array_equal(back[1], np.eye(3, dtype=bool))
    np.testing.assert_array_equal(back[2], [[True, False], [False, False]])
    # The detector reads the same file.
    assert velmora.Detector(path) is not None


def test_write_keeps_an_existing_file(tmp_path):
    path = tmp_path / "mine.json"
    path.write_text("precious")
    with pytest.raises(FileExistsError):
        velmora.write_designs(path, [BUILT_IN])
    assert path.read_text() == "precious"
    with pytest.raises(IndexError):
        velmora.write_designs(path, [velmora.MarkerDesign(5, [])], overwrite=True)
    assert path.read_text() == "precious"
    velmora.write_designs(path, [BUILT_IN], overwrite=True)
    np.testing.assert_array_equal(velmora.read_designs(path)[0], BUILT_IN)


def test_designs_as_lists_and_integers():
    as_ints = BUILT_IN.astype(np.uint8)
    as_lists = BUILT_IN.tolist()
    assert velmora.design_id(BUILT_IN) == velmora.design_id(as_ints) == velmora.design_id(as_lists) == 89
    np.testing.assert_array_equal(velmora.MarkerDesign(5, BUILT_IN.ravel().tolist()).to_array(),
                                  BUILT_IN)


def test_checker_finds_turned_copies_shared_ids_and_symmetry():
    turned = np.rot90(BUILT_IN, k=-1)
    result = velmora.check_designs([BUILT_IN, turned, np.zeros((4, 4), bool)])
    assert not result.ok
    assert [d.id for d in result.designs][:1] == [89]
    pair = result.pairs[0]
    assert (pair.first, pair.second, pair.equal_after_quarter_turns) == (0, 1, 3)
    assert pair.distance == 0 and pair.comparable
    assert result.pairs[1].comparable is False and result.pairs[1].distance is None
    assert result.designs[2].all_white and result.designs[2].symmetric
    assert len(result.problems) == 2

    assert velmora.check_designs([BUILT_IN]).ok
